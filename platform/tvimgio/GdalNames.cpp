// The names the readers of tvimgio hand to GDAL.
#include "tvimgio/GdalDrivers.h"

#include <cctype>

namespace tv {

namespace {

// The text with its "%XX" escapes decoded once.
std::string Decoded(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

const char* RefusedGdalName(const std::string& strFileSystemPath)
{
    // Every spelling: escapes decoded as often as they decode (GDAL decodes
    // an option's value, and a name nested in another system's may be
    // escaped again), letters in one case (URL schemes and GDAL's option
    // names are read in any case).
    std::string text = strFileSystemPath;
    for (int i = 0; i < 8; ++i) {
        const std::string next = Decoded(text);
        if (next == text)
            break;
        text = next;
    }
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The network systems that read a URL the name spells (/vsicurl/,
    // /vsicurl?url=, their _streaming forms, /vsiwebhdfs/), wherever the
    // name nests them: libcurl reads a "file:" URL from the local file
    // system, and a "/vsicurl?" name's file of HTTP headers is read from it
    // and sent to the server.
    if (text.find("/vsicurl") == std::string::npos && text.find("/vsiwebhdfs") == std::string::npos)
        return nullptr;
    if (text.find("file:") != std::string::npos)
        return "a URL of a local file (\"file:\"), which GDAL's network file systems do not read";
    if (text.find("header_file") != std::string::npos)
        return "a file of HTTP headers, which GDAL's network file systems do not read";
    return nullptr;
}

}  // namespace tv
