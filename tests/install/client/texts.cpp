// The library's texts in a program whose literals are UTF-8 and that calls
// nothing in the core library itself.
#include "afx/afx.h"

#include <cstdio>
#include <string>

int main()
{
    CString text;
    if (!text.LoadString(13104)) {
        std::printf("texts failed: no text for 13104\n");
        return 1;
    }
    const std::string utf8 = tv::ToUtf8(text);
    std::printf("message 13104: %s\n", utf8.c_str());
    if (utf8 != u8"打开数据集失败" || tv::FromUtf8(utf8) != text)
        return 1;
    std::printf("texts ok\n");
    return 0;
}
