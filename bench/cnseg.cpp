// Segmentation speed of 10 MB of GB2312 address text: forward maximum
// matching and maximum probability against jieba (Debian python3-jieba,
// jieba.cut with HMM=False, the dictionary-only cut) through embedded
// Python. All three use the same words and frequencies: jieba's own word
// list restricted to words of GB2312 hanzi, loaded into our dictionary from
// its text layout and given to a jieba Tokenizer as its dictionary. jieba
// works on the text decoded to a Python string once, outside the timing;
// only the cut is timed. bytes_per_second counts the GB2312 bytes.

#include "BenchReport.h"
#include "CnBenchData.h"

#include "geocoding/TvDictionary.h"
#include "geocoding/TvMMWordSeg.h"
#include "geocoding/TvMPWordSeg.h"

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

constexpr size_t kTextBytes = 10 * 1000 * 1000;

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
                         "    return len(list(tok.cut(s, HMM=False)))\n",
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

void BM_MaximumProbability(benchmark::State& state)
{
    Setup& d = Data();
    CTvMPWordSeg seg;
    seg.SetDict(&d.dict);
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

BENCHMARK(BM_MaximumMatching)->Name("segment_10MB/tvcore-mm")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaximumProbability)->Name("segment_10MB/tvcore-mp")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Jieba)->Name("segment_10MB/jieba")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return tvbench::RunWithRatios(argc, argv); }
