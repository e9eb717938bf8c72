// Segmentation: runs, forward maximum matching, maximum probability with its
// tie rules, the atom cut, and the open points (odd maximum word lengths, a
// lone lead byte at the end, runs of any length).
#include "support/TvTestSupport.h"

#include "geocoding/TvDictionary.h"
#include "geocoding/TvMMWordSeg.h"
#include "geocoding/TvMPWordSeg.h"

#include "CnTestFiles.h"

#include <cmath>
#include <random>
#include <thread>

using cntest::Hex;

namespace {

std::string MM(CTvDictionary* d, const std::string& text)
{
    CTvMMWordSeg seg;
    if (d)
        seg.SetDict(d);
    return seg.SegmentSentenceMM(CString(text.c_str())).Str();
}

std::string MP(CTvDictionary* d, const std::string& text)
{
    CTvMPWordSeg seg;
    if (d)
        seg.SetDict(d);
    return seg.SegmentSentenceMP(CString(text.c_str())).Str();
}

std::string Atom(CTvDictionary* d, const std::string& text)
{
    CTvMPWordSeg seg;
    if (d)
        seg.SetDict(d);
    return seg.AtomSegment(CString(text.c_str())).Str();
}

// Cases that every cutter answers alike: no Chinese word of two characters
// is involved.
TEST(WordSeg, RunsAreSplitAlikeByEveryCutter)
{
    CTvDictionary beijing;
    beijing.AddItem("北京", 10);
    struct Case {
        const char* what;
        std::string text;
        std::string cut;
    } cases[] = {
        {"single characters", "北京市", "北*京*市"},
        {"single bytes with a space stay one token", "abc def", "ABC DEF"},
        {"a run that begins with a space is dropped", "市 123号", "市*号"},
        {"a line break is kept without separator", "市\nabc", "市*\nABC"},
        {"full-width letters up to a full-width comma", "ＡＢ，ＣＤ", "ＡＢ*，*ＣＤ"},
        {"the ideographic space drops its run", "\xA1\xA1ＡＢ市", "市"},
        {"a Chinese run ends at a single byte", "市123", "市*123"},
        {"a lone lead byte at the end is dropped", "市" + Hex("B1"), "市"},
        {"a lone symbol lead byte at the end is dropped", "市" + Hex("A3"), "市"},
        {"a lone byte text", Hex("C0"), ""},
        {"empty", "", ""},
        {"only a space run", " abc", ""},
        {"a delimiter symbol alone", "（市）", "（*市*）"},
        {"lead bytes 0x80 to 0xA0 take two bytes", Hex("81 40") + "市", Hex("81 40") + "*市"},
    };
    for (const Case& c : cases) {
        std::string upper = c.cut;
        std::string lower = c.cut;
        for (char& ch : lower)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // The atom cut upper-cases, the others keep the case.
        EXPECT_EQ(lower == c.cut ? c.cut : lower, MM(nullptr, c.text)) << c.what;
        EXPECT_EQ(lower == c.cut ? c.cut : lower, MP(nullptr, c.text)) << c.what;
        EXPECT_EQ(c.cut, Atom(&beijing, c.text)) << c.what;
    }
}

TEST(WordSeg, DictionaryWordsAreFound)
{
    CTvDictionary d;
    d.AddItem("北京", 10);
    EXPECT_EQ("北京*号", MM(&d, "北京 123号"));
    EXPECT_EQ("北京*号", MP(&d, "北京 123号"));
    EXPECT_EQ("北*京*号", Atom(&d, "北京 123号"));
    EXPECT_EQ("北京*市", MM(&d, "北京市"));
    EXPECT_EQ("北京*市", MP(&d, "北京市"));

    CTvDictionary roads;
    roads.AddItem("中山路", 100);
    roads.AddItem("中山", 100);
    EXPECT_EQ("中山路*123", MP(&roads, "中山路123"));
    EXPECT_EQ("中山路*123", MM(&roads, "中山路123"));
    EXPECT_EQ("ABC*中*山*路", Atom(&roads, "abc中山路"));
}

TEST(WordSeg, MaximumMatchingTakesTheLongestWordFirst)
{
    CTvDictionary d;
    d.AddItem("北京", 5);
    d.AddItem("北京市", 5);
    d.AddItem("市政府", 50);
    d.AddItem("政府", 50);
    EXPECT_EQ("北京市*政府", MM(&d, "北京市政府"));
    EXPECT_EQ("北京*市政府", MP(&d, "北京市政府"));

    CTvMMWordSeg seg;
    seg.SetDict(&d);
    EXPECT_EQ(CString("北京市*政府*"), seg.SegmentHzStrMM("北京市政府"));

    // Shorter candidates need a frequency other than 0: the longest (full
    // maximum-length) candidate needs only to be present.
    CTvDictionary zero;
    zero.AddItem("北京", 0);
    EXPECT_EQ("北*京*市", MM(&zero, "北京市"));
    EXPECT_EQ("北京", MM(&zero, "北京"));
}

// A word longer than four characters added to a dictionary of short words
// is matched whole, whichever way it was added.
TEST(WordSeg, LongWordsAddedAreMatchedWhole)
{
    cntest::TempDir dir;
    cntest::WriteBytes(dir.File("words.txt"), "中华人民共和国 5\n");
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        CTvDictionary d;
        d.AddItem("成立", 5);
        d.AddItem("人民", 5);
        d.AddItem("中华", 5);
        if (way == 0)
            ASSERT_EQ(1, d.AddItem("中华人民共和国", 5));
        else if (way == 1)
            ASSERT_EQ(1, d.AddWordItemsFormTxt(dir.File("words.txt").c_str()));
        else
            ASSERT_EQ(1, d.AddItemIncreasingFreq("中华人民共和国", 5));
        EXPECT_EQ(14, d.GetMaxWordLength());
        EXPECT_EQ("中华人民共和国*成立*了", MM(&d, "中华人民共和国成立了"));
        // Maximum probability looks for predecessors only 8 bytes back; the
        // word alone is its best cut.
        EXPECT_EQ("中华人民共和国", MP(&d, "中华人民共和国"));
    }
}

// A dictionary word as long as a whole line, and lines much shorter than the
// longest word: every cut reads only the run it cuts, and a line-long word is
// found whole.
TEST(WordSeg, WordsAsLongAsTheLine)
{
    std::string line;
    for (int i = 0; i < 2000; ++i)
        line += "啊";
    CTvDictionary d;
    ASSERT_EQ(1, d.AddItem(line.c_str(), 7));
    d.AddItem("北京", 5);
    EXPECT_EQ(static_cast<long>(line.size()), d.GetMaxWordLength());
    EXPECT_EQ(line, MM(&d, line));
    EXPECT_EQ(line + "*1", MM(&d, line + "1"));
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ("北京*路*1*号", MM(&d, "北京路1号"));
        EXPECT_EQ("北京*路*1*号", MP(&d, "北京路1号"));
    }
    // Trail bytes that are spaces or NULs inside a run are looked up as the
    // single lookups take them.
    d.AddItem("北\xb1 ", 9);
    EXPECT_EQ(d.IsGetWord("北\xb1 "), 1);
    EXPECT_EQ("北\xb1 ", MM(&d, "北\xb1 "));
    EXPECT_EQ("北*\xb1\x01", MM(&d, std::string("北\xb1\x01")));
}

TEST(WordSeg, OddMaximumWordLengthNeverSplitsACharacter)
{
    CTvDictionary d;
    d.AddItemIncreasingFreq("北京市公a", 5);  // 9 bytes
    ASSERT_EQ(9, d.GetMaxWordLength());
    d.AddItem("公安局", 5);
    std::string cut = MM(&d, "北京市公安局");
    EXPECT_EQ("北*京*市*公安局", cut);
    CString s(cut.c_str());
    int start = 0;
    for (CString tok = s.Tokenize("*", start); start >= 0; tok = s.Tokenize("*", start))
        EXPECT_EQ(0, tok.GetLength() % 2) << tvtest::Utf8(tok);
}

TEST(WordSeg, MaximumProbabilityTieRules)
{
    // Two complete paths of equal totals: the end candidate recorded first
    // (京市) wins.
    CTvDictionary d;
    d.AddItem("北京", 10);
    d.AddItem("京市", 10);
    EXPECT_EQ("北*京市", MP(&d, "北京市"));

    // A more frequent word wins.
    CTvDictionary f;
    f.AddItem("北京", 100);
    f.AddItem("京市", 10);
    EXPECT_EQ("北京*市", MP(&f, "北京市"));

    // An unset frequency counts as 0, a word still beats two characters.
    CTvDictionary unset;
    unset.AddItem("北京", -1);
    EXPECT_EQ("北京*市", MP(&unset, "北京市"));
    CTvDictionary negative;
    negative.AddItem("北京", -50);
    EXPECT_EQ("北京*市", MP(&negative, "北京市"));

    CTvMPWordSeg seg;
    seg.SetDict(&d);
    EXPECT_EQ(CString("北*京市"), seg.SegmentHzStrMP("北京市"));
    EXPECT_EQ(CString("北*京*"), seg.CHWordAtomSegment("北京" + CString(Hex("B1").c_str())));
}

TEST(WordSeg, PredecessorScanReachesEightBytesBack)
{
    // The predecessors of 的 are searched backwards and the scan stops right
    // after 民, which starts 8 bytes before 的: 人民共和国 (start 0) is never
    // examined.
    CTvDictionary d;
    d.AddItemIncreasingFreq("人民共和国", 1000);
    d.AddItem("人民", 10);
    d.AddItem("共和国", 10);
    EXPECT_EQ("人民*共和国*的", MP(&d, "人民共和国的"));
    EXPECT_EQ("人民共和国", MP(&d, "人民共和国"));

    // A word that starts exactly 8 bytes back is found when it is the
    // longest record of its start ...
    CTvDictionary w;
    w.AddItem("共和国家", 1000);
    EXPECT_EQ("共和国家*的*事", MP(&w, "共和国家的事"));
    // ... and hidden by a longer one, which is examined first.
    w.AddItemIncreasingFreq("共和国家的", -1);
    EXPECT_EQ("共*和*国*家*的*事", MP(&w, "共和国家的事"));
}

TEST(WordSeg, LongRunsAreCutWhole)
{
    std::string run;
    for (int i = 0; i < 250; ++i)
        run += "京";
    std::string expected;
    for (int i = 0; i < 250; ++i)
        expected += i ? "*京" : "京";
    EXPECT_EQ(expected, MP(nullptr, run));
    EXPECT_EQ(expected, MM(nullptr, run));
    CTvDictionary d;
    d.AddItem("京京", 3);
    std::string pairs;
    for (int i = 0; i < 125; ++i)
        pairs += i ? "*京京" : "京京";
    EXPECT_EQ(pairs, MP(&d, run));
    EXPECT_EQ(pairs, MM(&d, run));
}

TEST(WordSeg, SegmentersOwnTheirDictionaryUntilGivenOne)
{
    CTvDictionary d;
    d.AddItem("北京", 10);
    CTvMPWordSeg a;
    EXPECT_EQ(1, a.SetDict(&d));
    CTvMPWordSeg b(a);
    EXPECT_EQ(CString("北京*市"), b.SegmentSentenceMP("北京市"));
    {
        CTvMPWordSeg own;
        CTvMPWordSeg copy(own);  // outlives nothing of the other's
        own.SetDict(&d);
        EXPECT_EQ(CString("北*京*市"), copy.SegmentSentenceMP("北京市"));
    }
    EXPECT_EQ(1, a.SetDict(nullptr));
    EXPECT_EQ(CString("北*京*市"), a.SegmentSentenceMP("北京市"));

    CTvMMWordSeg m;
    m.SetDict(&d);
    CTvMMWordSeg mc;
    mc = m;
    EXPECT_EQ(CString("北京*市"), mc.SegmentSentenceMM("北京市"));
}

TEST(WordSeg, ThreadsCutAtTheSameTime)
{
    CTvDictionary d;
    d.AddItem("北京", 10);
    d.AddItem("京市", 10);
    d.AddItem("市政府", 30);
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "北京市政府";
    const std::string expected = MP(&d, text);
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 20; ++k)
                results[t] = MP(&d, text);
        });
    for (auto& th : threads)
        th.join();
    for (const std::string& r : results)
        EXPECT_EQ(expected, r);
}

}  // namespace

namespace {

// The cuts of a Chinese run as the rules state them, through the
// dictionary's public lookups only.
std::string ReferenceMM(CTvDictionary& d, const std::string& run)
{
    size_t maxLen = static_cast<size_t>(d.GetMaxWordLength());
    maxLen -= maxLen % 2;
    std::string out;
    size_t pos = 0;
    while (pos < run.size()) {
        size_t n = std::min(run.size() - pos, maxLen);
        bool ok = d.IsGetWord(run.substr(pos, n).c_str());
        while (!ok && n > 2) {
            n -= 2;
            ok = d.GetFreq(run.substr(pos, n).c_str()) != 0;
        }
        out += run.substr(pos, n) + "*";
        pos += n;
    }
    while (!out.empty() && out.back() == '*')
        out.pop_back();
    return out;
}

std::string ReferenceMP(CTvDictionary& d, const std::string& run)
{
    struct C {
        long start, len, prev;
        double cost, total;
    };
    std::vector<C> t;
    const long maxLen = d.GetMaxWordLength();
    for (size_t i = 0; i < run.size(); i += 2)
        for (size_t j = 2; j <= run.size() - i && static_cast<long>(j) <= maxLen; j += 2) {
            long f = d.GetFreq(run.substr(i, j).c_str());
            if (j == 2 || f != 0)
                t.push_back({static_cast<long>(i), static_cast<long>(j), -1, -std::log((f > 0 ? f : 0) + 1.0) - std::log(5e-6), 0});
        }
    for (size_t k = 0; k < t.size(); ++k) {
        if (t[k].start == 0) {
            t[k].total = t[k].cost;
            continue;
        }
        long best = -1;
        for (long q = static_cast<long>(k) - 1; q >= 0; --q) {
            if (t[q].start + t[q].len == t[k].start && (best < 0 || t[q].total <= t[best].total))
                best = q;
            if (t[q].start <= t[k].start - 8)
                break;
        }
        t[k].prev = best;
        t[k].total = t[best].total + t[k].cost;
    }
    long end = -1;
    for (size_t k = 0; k < t.size(); ++k)
        if (t[k].start + t[k].len == static_cast<long>(run.size()) && (end < 0 || t[k].total < t[end].total))
            end = static_cast<long>(k);
    std::vector<std::string> words;
    for (long k = end; k >= 0; k = t[k].prev)
        words.push_back(run.substr(t[k].start, t[k].len));
    std::string out;
    for (size_t w = words.size(); w-- > 0;)
        out += words[w] + (w ? "*" : "");
    return out;
}

TEST(WordSeg, CutsFollowTheRulesOnRandomDictionaries)
{
    // The last two characters only in the later rounds: a second byte that
    // is a space (trimmed by the word lookups) and one below 0xA1.
    const char* alphabet[] = {"北", "京", "市", "海", "淀", "区", "路", "号", "\xb1 ", "\xb2\x41"};
    std::mt19937 rng(27);
    int letters = 8;
    auto word = [&](int chars) {
        std::string w;
        for (int c = 0; c < chars; ++c)
            w += alphabet[rng() % static_cast<unsigned>(letters)];
        return w;
    };
    for (int round = 0; round < 90; ++round) {
        if (round == 60)
            letters = 10;
        CTvDictionary d;
        const int words = static_cast<int>(rng() % 40);
        for (int k = 0; k < words; ++k) {
            const long freqs[] = {-1, 0, 1, 5, 100, 3000};
            std::string w = word(1 + static_cast<int>(rng() % 6));
            if (rng() % 5 == 0)
                d.AddItemIncreasingFreq(w.c_str(), freqs[rng() % 6]);
            else
                d.AddItem(w.c_str(), freqs[rng() % 6]);
        }
        if (round % 7 == 3)
            d.AddItemIncreasingFreq((word(5) + "a").c_str(), 3);  // an odd maximum length
        CTvMMWordSeg mm;
        mm.SetDict(&d);
        CTvMPWordSeg mp;
        mp.SetDict(&d);
        for (int k = 0; k < 20; ++k) {
            std::string run = word(1 + static_cast<int>(rng() % 14));
            EXPECT_EQ(ReferenceMM(d, run), mm.SegmentSentenceMM(run.c_str()).Str()) << round << " " << k;
            EXPECT_EQ(ReferenceMP(d, run), mp.SegmentSentenceMP(run.c_str()).Str()) << round << " " << k;
        }
    }
}

}  // namespace

namespace {

// Maximum probability against jieba's dictionary-only cut (jieba.cut with
// HMM=False) given the same words and frequencies. The frequencies add up to
// 200000, so that jieba's word cost ln(total) - ln(f) and ours
// -ln((f + 1) * 5e-6) differ only by f against f + 1. The jieba column was
// produced by jieba 0.42.1 (Debian python3-jieba) on this word list.
TEST(WordSeg, MaximumProbabilityAgreesWithJiebaOnTheSameWords)
{
    const std::pair<const char*, long> words[] = {
        {"北京", 20000}, {"北京市", 8000}, {"市政府", 2000}, {"政府", 15000}, {"海淀", 3000},
        {"海淀区", 2500}, {"中关村", 4000}, {"大街", 6000}, {"中关村大街", 800}, {"人民", 10000},
        {"人民路", 1500}, {"路口", 1200}, {"公安局", 3000}, {"公安", 5000}, {"分局", 1000},
        {"法院", 4000}, {"人民法院", 2500}, {"学院", 6000}, {"学院路", 900}, {"南京", 9000},
        {"南京市", 3000}, {"长江", 7000}, {"长江大桥", 700}, {"市长", 5000}, {"江大桥", 10},
        {"大桥", 3000}, {"科技", 8000}, {"大厦", 2500}, {"科技大厦", 300}, {"一号", 2000},
        {"号楼", 400}, {"中心", 10000}, {"国际", 9000}, {"国际中心", 600}, {"上海", 10000},
        {"浦东", 3000}, {"新区", 2000}, {"浦东新区", 1500}, {"京市", 20}, {"区人", 1},
        {"中华人民共和国", 50}, {"共和国", 3000}, {"中华", 4000}, {"人民共和国", 10}, {"的", 19509},
    };
    cntest::TempDir dir;
    CTvDictionary build;
    long total = 0;
    for (const auto& w : words) {
        build.AddItem(w.first, w.second);
        total += w.second;
    }
    ASSERT_EQ(200000, total);
    // Through the text layout, as a dictionary is loaded, so that the
    // longest word sets the maximum length.
    ASSERT_EQ(1, build.SaveAsTxt(dir.File("d.txt").c_str()));
    CTvDictionary d;
    ASSERT_EQ(1, d.Load(dir.File("d.txt").c_str()));

    struct Case {
        const char* sentence;
        const char* jieba;
        const char* ours;  // null: as jieba
        const char* why;
    } cases[] = {
        {"北京市海淀区中关村大街", "北京市*海淀区*中关村大街", nullptr, ""},
        {"南京市长江大桥", "南京市*长江大桥", nullptr, ""},
        {"北京市长江大桥", "北京市*长江大桥", nullptr, ""},
        {"北京市政府", "北京市*政府", nullptr, ""},
        {"上海浦东新区国际中心", "上海*浦东新区*国际中心", nullptr, ""},
        {"海淀区人民法院", "海淀区*人民法院", nullptr, ""},
        {"北京市公安局海淀分局", "北京市*公安局*海淀*分局", nullptr, ""},
        {"学院路科技大厦一号楼", "学院路*科技大厦*一号*楼", nullptr, ""},
        {"人民路口", "人民*路口", nullptr, ""},
        {"海淀区人民路口", "海淀区*人民*路口", nullptr, ""},
        {"长江大桥南京市政府", "长江大桥*南京市*政府", nullptr, ""},
        // Expected differences. The predecessor scan stops 8 bytes back, so
        // a word of five or more characters is never the word before
        // another one (at the end of a run it is found).
        {"中关村大街北京", "中关村大街*北京", "中关村*大街*北京", "5-character word before another"},
        {"中华人民共和国的首都北京", "中华人民共和国*的*首*都*北京", "中华*人民*共和国*的*首*都*北京",
         "7-character word before another"},
    };
    CTvMPWordSeg mp;
    mp.SetDict(&d);
    for (const Case& c : cases) {
        const std::string expected = c.ours ? c.ours : c.jieba;
        EXPECT_EQ(expected, mp.SegmentSentenceMP(c.sentence).Str()) << tvtest::Utf8(c.sentence) << " " << c.why;
    }

    // Equal totals: jieba (which builds its route from the end) prefers the
    // longer first word, 北京*市; the first end candidate recorded, 京市,
    // wins here.
    CTvDictionary tie;
    tie.AddItem("北京", 100000);
    tie.AddItem("京市", 100000);
    mp.SetDict(&tie);
    EXPECT_EQ("北*京市", mp.SegmentSentenceMP("北京市").Str());
}

}  // namespace
