// Segmentation speed of 10 MB of GB2312 address text: forward maximum
// matching and maximum probability against jieba (Debian python3-jieba,
// jieba.cut with HMM=False, the dictionary-only cut) through embedded
// Python. All three use the same words and frequencies: jieba's own word
// list restricted to words of GB2312 hanzi, loaded into our dictionary from
// its text layout and given to a jieba Tokenizer as its dictionary. jieba
// works on the text decoded to a Python string once, outside the timing;
// only the cut is timed. bytes_per_second counts the GB2312 bytes. The
// ratio is that of the maximum-probability cut (tvcore-mp); the maximum
// matching (own-mm) is shown beside it, not compared. Before timing, the
// maximum-probability cut of the text's first megabyte is compared with
// jieba's: boundary_agreement is the share of word ends both place (counted
// in Chinese characters) among those either places (below one half the
// row fails as broken). The two do not agree everywhere: jieba's word cost
// carries the logarithm of its dictionary's total frequency, ours that of a
// fixed total of 200000, so on a dictionary of another total jieba prefers
// fewer, longer words more strongly than ours.

#include "BenchReport.h"
#include "CnBenchData.h"

#include "geocoding/TvDictionary.h"
#include "geocoding/TvMMWordSeg.h"
#include "geocoding/TvMPWordSeg.h"

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const size_t kTextBytes = static_cast<size_t>(tvbench::Size(10 * 1000 * 1000, 500 * 1000));

struct Setup {
    std::string text;  // GBK
    std::string utf8;
    CTvDictionary dict;
    PyObject* cut = nullptr;  // a function of no arguments that cuts the text
    std::string error;

    Setup()
    {
        std::mt19937 rng(27);
        while (text.size() < kTextBytes) {
            text += cnbench::Address(rng);
            text += '\n';
        }
        tv::ConvertCharset("GBK", "UTF-8", text, utf8);

        Py_Initialize();
        PyObject* main = PyImport_AddModule("__main__");
        PyObject* globals = PyModule_GetDict(main);
        PyObject* r = PyRun_String("import jieba, os\nlist_path = os.path.join(os.path.dirname(jieba.__file__), 'dict.txt')\n",
                                   Py_file_input, globals, globals);
        if (!r) {
            PyErr_Print();
            error = "python3-jieba is not installed";
            return;
        }
        Py_DECREF(r);
        std::string listPath = PyUnicode_AsUTF8(PyDict_GetItemString(globals, "list_path"));
        std::vector<cnbench::Word> words = cnbench::JiebaWords(listPath);
        if (words.empty()) {
            error = "no jieba word list at " + listPath;
            return;
        }
        // Our dictionary through its text layout (so that its maximum word
        // length is the longest word's), jieba's through a word file.
        char ours[] = "/tmp/tvcnsegXXXXXX";
        char theirs[] = "/tmp/tvcnsegXXXXXX";
        int fd1 = mkstemp(ours), fd2 = mkstemp(theirs);
        close(fd1);
        close(fd2);
        {
            CTvDictionary build;
            std::string lines;
            for (const cnbench::Word& w : words) {
                build.AddItem(w.gbk.c_str(), w.freq);
                lines += w.utf8 + " " + std::to_string(w.freq) + "\n";
            }
            build.SaveAsTxt(ours);
            FILE* f = std::fopen(theirs, "wb");
            std::fwrite(lines.data(), 1, lines.size(), f);
            std::fclose(f);
        }
        dict.Load(ours);
        std::printf("words %zu, longest %ld bytes, text %zu bytes\n", words.size(), dict.GetMaxWordLength(), text.size());

        PyObject* s = PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "strict");
        PyDict_SetItemString(globals, "s", s);
        Py_DECREF(s);
        PyDict_SetItemString(globals, "dict_path", PyUnicode_FromString(theirs));
        r = PyRun_String("jieba.setLogLevel(60)\n"
                         "tok = jieba.Tokenizer(dictionary=dict_path)\n"
                         "tok.initialize()\n"
                         "def cut():\n"
                         "    return len(list(tok.cut(s, HMM=False)))\n"
                         "def hanzi_ends(text):\n"
                         "    n, out = 0, []\n"
                         "    for w in tok.cut(text, HMM=False):\n"
                         "        k = sum(1 for c in w if ord(c) >= 0x4e00 and ord(c) <= 0x9fff)\n"
                         "        if k:\n"
                         "            n += k\n"
                         "            out.append(n)\n"
                         "    return out\n",
                         Py_file_input, globals, globals);
        if (!r) {
            PyErr_Print();
            error = "jieba failed to start";
            return;
        }
        Py_DECREF(r);
        cut = PyDict_GetItemString(globals, "cut");
        std::remove(ours);
        std::remove(theirs);
    }
};

Setup& Data()
{
    static Setup setup;
    return setup;
}

void BM_MaximumMatching(benchmark::State& state)
{
    Setup& d = Data();
    CTvMMWordSeg seg;
    seg.SetDict(&d.dict);
    CString text(d.text);
    size_t out = 0;
    for (auto _ : state) {
        CString cut = seg.SegmentSentenceMM(text);
        out = static_cast<size_t>(cut.GetLength());
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.text.size()));
}

// The share of word ends, counted in Chinese characters from the start of
// the first megabyte of the text, that both cuts agree on (the ends both
// place over the ends either places). Tokens without Chinese characters
// place none, so that spaces and line ends count alike on both sides.
double BoundaryAgreement(Setup& d, CTvMPWordSeg& seg, std::string& error)
{
    size_t end = std::min<size_t>(d.text.size(), 1000000);
    while (end < d.text.size() && d.text[end - 1] != '\n')
        ++end;
    const std::string gbk = d.text.substr(0, end);
    // Ours: tokens joined by "*"; a double-byte character has a lead byte
    // from 0x80.
    std::vector<long> ours;
    const CString cut = seg.SegmentSentenceMP(CString(gbk.c_str()));
    const std::string joined(cut.GetString());
    long n = 0;
    bool any = false;
    for (size_t i = 0; i <= joined.size(); ++i) {
        if (i == joined.size() || joined[i] == '*') {
            if (any)
                ours.push_back(n);
            any = false;
        } else if (static_cast<unsigned char>(joined[i]) >= 0x80) {
            // GB2312's Chinese characters have lead bytes 0xB0 to 0xF7.
            const unsigned char lead = static_cast<unsigned char>(joined[i]);
            if (lead >= 0xB0 && lead <= 0xF7) {
                ++n;
                any = true;
            }
            ++i;
        }
    }
    // jieba's, on the same text decoded.
    std::string utf8;
    tv::ConvertCharset("GBK", "UTF-8", gbk, utf8);
    PyObject* main = PyImport_AddModule("__main__");
    PyObject* fn = PyDict_GetItemString(PyModule_GetDict(main), "hanzi_ends");
    PyObject* arg = PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "strict");
    PyObject* list = fn && arg ? PyObject_CallOneArg(fn, arg) : nullptr;
    Py_XDECREF(arg);
    if (!list) {
        PyErr_Print();
        error = "jieba's cut of the sample failed";
        return 0;
    }
    std::vector<long> theirs;
    for (Py_ssize_t i = 0; i < PyList_Size(list); ++i)
        theirs.push_back(PyLong_AsLong(PyList_GetItem(list, i)));
    Py_DECREF(list);
    std::vector<long> both;
    std::set_intersection(ours.begin(), ours.end(), theirs.begin(), theirs.end(), std::back_inserter(both));
    const size_t either = ours.size() + theirs.size() - both.size();
    if (ours.empty() || theirs.empty() || ours.back() != theirs.back()) {
        error = "the cuts count " + std::to_string(ours.empty() ? 0 : ours.back()) + " and " +
                std::to_string(theirs.empty() ? 0 : theirs.back()) + " Chinese characters";
        return 0;
    }
    return either ? static_cast<double>(both.size()) / static_cast<double>(either) : 1.0;
}

void BM_MaximumProbability(benchmark::State& state)
{
    Setup& d = Data();
    CTvMPWordSeg seg;
    seg.SetDict(&d.dict);
    if (!d.cut) {
        state.SkipWithError(d.error.c_str());
        return;
    }
    // Before timing: how far the word ends agree with jieba's on the same words.
    std::string error;
    const double agreement = BoundaryAgreement(d, seg, error);
    if (error.empty() && agreement < 0.5)
        error = "the word ends agree with jieba's on " + std::to_string(agreement * 100) + " %, less than half";
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    state.counters["boundary_agreement"] = agreement;
    CString text(d.text);
    size_t out = 0;
    for (auto _ : state) {
        CString cut = seg.SegmentSentenceMP(text);
        out = static_cast<size_t>(cut.GetLength());
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.text.size()));
}

void BM_Jieba(benchmark::State& state)
{
    Setup& d = Data();
    if (!d.cut) {
        state.SkipWithError(d.error.c_str());
        return;
    }
    for (auto _ : state) {
        PyObject* n = PyObject_CallNoArgs(d.cut);
        if (!n) {
            PyErr_Print();
            state.SkipWithError("jieba.cut failed");
            return;
        }
        Py_DECREF(n);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.text.size()));
}

BENCHMARK(BM_MaximumMatching)->Name("segment_10MB/own-mm")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaximumProbability)->Name("segment_10MB/tvcore-mp")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Jieba)->Name("segment_10MB/jieba")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return tvbench::RunWithRatios(argc, argv); }
