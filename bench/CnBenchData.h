// Data of the Chinese geocoding benchmarks: synthetic GB2312 addresses made
// from province, city, district, road, number and building parts, and the
// word list of the jieba package (Debian python3-jieba) restricted to words
// of GB2312 hanzi, as GBK words with their frequencies.
#pragma once

#include "afx/afx.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace cnbench {

// Literals are GBK bytes in the program (the sources compile with
// -fexec-charset=GBK).
inline const std::vector<std::string>& Provinces()
{
    static const std::vector<std::string> v = {
        "北京市", "上海市", "天津市", "重庆市", "河北省", "山西省", "辽宁省", "吉林省", "黑龙江省",
        "江苏省", "浙江省", "安徽省", "福建省", "江西省", "山东省", "河南省", "湖北省", "湖南省",
        "广东省", "海南省", "四川省", "贵州省", "云南省", "陕西省", "甘肃省", "青海省"};
    return v;
}
inline const std::vector<std::string>& Cities()
{
    static const std::vector<std::string> v = {
        "石家庄市", "太原市", "沈阳市", "长春市", "哈尔滨市", "南京市", "杭州市", "合肥市", "福州市",
        "南昌市", "济南市", "郑州市", "武汉市", "长沙市", "广州市", "海口市", "成都市", "贵阳市",
        "昆明市", "西安市", "兰州市", "西宁市", "苏州市", "无锡市", "宁波市", "温州市", "青岛市",
        "大连市", "厦门市", "深圳市"};
    return v;
}
inline const std::vector<std::string>& Districts()
{
    static const std::vector<std::string> v = {
        "海淀区", "朝阳区", "东城区", "西城区", "丰台区", "浦东新区", "徐汇区", "黄浦区", "南山区", "福田区",
        "天河区", "越秀区", "江北区", "武昌区", "雁塔区", "高新区", "开发区", "鼓楼区", "玄武区", "秦淮区"};
    return v;
}
inline const std::vector<std::string>& Roads()
{
    static const std::vector<std::string> v = {
        "中关村大街", "长安街", "人民路", "解放路", "建设路", "中山路", "和平路", "学院路", "新华路", "胜利路",
        "文化路", "光明街", "朝阳路", "北京路", "南京路", "延安路", "黄河路", "长江路", "滨江大道", "世纪大道",
        "花园路", "工业园路", "体育路", "青年路", "幸福街", "东风路", "五一路", "丰收路", "团结路", "友谊路"};
    return v;
}
inline const std::vector<std::string>& Buildings()
{
    static const std::vector<std::string> v = {
        "科技大厦", "国际中心", "商务楼", "阳光小区", "翠湖花园", "金地公寓", "时代广场", "华联大厦", "人民医院",
        "人民法院", "公安局", "邮政局", "第一中学", "实验小学", "师范大学", "研究所", "图书馆", "电视台",
        "税务局", "工商银行", "体育馆", "汽车站", "火车站", "百货商场", "建设银行", "中心医院"};
    return v;
}

// One synthetic address.
inline std::string Address(std::mt19937& rng)
{
    auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
    std::string a = pick(Provinces()) + pick(Cities()) + pick(Districts()) + pick(Roads());
    a += std::to_string(1 + rng() % 999) + "号";
    if (rng() % 2)
        a += pick(Buildings());
    if (rng() % 3 == 0)
        a += std::to_string(1 + rng() % 30) + "号楼" + std::to_string(1 + rng() % 6) + "单元";
    return a;
}

inline std::vector<std::string> Addresses(size_t n, unsigned seed = 27)
{
    std::mt19937 rng(seed);
    std::vector<std::string> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i)
        out.push_back(Address(rng));
    return out;
}

// A query made from an indexed address: its province and building left
// out, sometimes one character of the road dropped.
inline std::string Query(const std::string& address, std::mt19937& rng)
{
    std::string q = address;
    for (const std::string& p : Provinces())
        if (q.compare(0, p.size(), p) == 0) {
            q.erase(0, p.size());
            break;
        }
    for (const std::string& b : Buildings()) {
        size_t at = q.find(b);
        if (at != std::string::npos) {
            q.erase(at, b.size());
            break;
        }
    }
    if (rng() % 4 == 0) {
        // Drop one two-byte character of the district or road part.
        size_t at = 0;
        for (const std::string& c : Cities())
            if (q.compare(0, c.size(), c) == 0)
                at = c.size();
        if (at + 2 <= q.size() && static_cast<unsigned char>(q[at]) >= 0x80)
            q.erase(at + 2, 2);
    }
    return q;
}

// A word and its frequency.
struct Word {
    std::string gbk;
    std::string utf8;
    long freq;
};

// The jieba word list: the words whose every character is a GB2312 hanzi.
// Empty when the list is not found.
inline std::vector<Word> JiebaWords(const std::string& path)
{
    std::vector<Word> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Word w;
        if (!(fields >> w.utf8 >> w.freq))
            continue;
        if (!tv::ConvertCharset("UTF-8", "GBK", w.utf8, w.gbk) || w.gbk.empty() || w.gbk.size() % 2)
            continue;
        bool hanzi = true;
        for (size_t i = 0; i < w.gbk.size() && hanzi; i += 2) {
            unsigned char b1 = static_cast<unsigned char>(w.gbk[i]), b2 = static_cast<unsigned char>(w.gbk[i + 1]);
            hanzi = b1 >= 0xB0 && b1 <= 0xF7 && b2 >= 0xA1 && b2 <= 0xFE;
        }
        if (hanzi)
            out.push_back(std::move(w));
    }
    return out;
}

}  // namespace cnbench
