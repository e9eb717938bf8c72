// CMarkup: parse, walk every element (bounded), edit with names and texts
// from the input, and parse the edited document again. Edits keep a
// well-formed document well-formed (a refused edit changes nothing).
#include "FuzzSupport.h"

#include "tvbase/Markup.h"

namespace {

void Walk(CMarkup& xml, int depth, int& budget)
{
    while (budget-- > 0 && xml.FindElem()) {
        xml.GetTagName();
        xml.GetData();
        xml.GetAttrib("name");
        xml.GetSubDoc();
        if (depth < 16 && xml.IntoElem()) {
            Walk(xml, depth + 1, budget);
            xml.OutOfElem();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tvfuzz::Input in(data, size);
    const uint8_t ops = in.Byte();
    const std::string name = in.Take(in.Byte() % 16);
    const std::string value = in.Take(in.Byte() % 32);
    const std::string doc = in.Rest();
    CMarkup xml;
    const bool wellFormed = xml.SetDoc(doc.c_str());
    int budget = 4096;
    Walk(xml, 0, budget);
    xml.ResetPos();
    xml.FindElem();
    xml.FindChildElem();
    // An odd value length turns the insert and the attribute into their
    // child forms.
    const bool child = value.size() % 2 == 1;
    for (int bit = 0; bit < 8; ++bit) {
        if (!(ops & (1 << bit)))
            continue;
        const CString before = xml.GetDoc();
        bool built = true;
        switch (bit) {
        case 0: built = xml.AddElem(name.c_str(), value.c_str()); break;
        case 1: built = child ? xml.InsertChildElem(name.c_str()) : xml.InsertElem(name.c_str()); break;
        case 2: built = xml.AddChildElem(name.c_str(), value.c_str()); break;
        case 3:
            built = child ? xml.AddChildAttrib(name.c_str(), value.c_str()) : xml.AddAttrib(name.c_str(), value.c_str());
            break;
        case 4: xml.SetData(value.c_str()); break;
        case 5: xml.AddSubDoc(value.c_str()); break;
        case 6: xml.InsertSubDoc(value.c_str()); break;
        case 7: xml.AddChildSubDoc(value.c_str()); break;
        }
        // A builder that refuses changes nothing.
        if (!built)
            tvfuzz::Check(xml.GetDoc() == before);
    }
    const CString out = xml.GetDoc();
    CMarkup again;
    const bool reparsed = again.SetDoc(out.GetString());
    if (wellFormed)
        tvfuzz::Check(reparsed);
    budget = 4096;
    Walk(again, 0, budget);
    return 0;
}
