/*
 * Tests the hash functions against fixed digests, then the password cipher built in three steps: a
 * key from the password, a stream from the key, and an XOR string of the wanted length from the
 * stream. The steps must run in that order, because the stream needs the key held in the object.
 * Encrypt and Decrypt do the whole path in one static call and change the buffer in place. Several
 * expected values are exact bytes, so a change in the derivation shows up here.
 */
#include "support/TvTestSupport.h"
#include "tvbase/TvPassword.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string Hex(const unsigned char* p, size_t n)
{
    std::string s;
    // Two hex digits and the terminating NUL that snprintf writes.
    char buf[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", p[i]);
        s += buf;
    }
    return s;
}

std::string Sha(const std::string& m)
{
    unsigned char d[32];
    tv::Sha256(m.data(), m.size(), d);
    return Hex(d, 32);
}

TEST(TvPasswordHash, Sha256KnownAnswers)
{
    EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", Sha(""));
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", Sha("abc"));
    EXPECT_EQ("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
              Sha("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"));
    // A million bytes is 8,000,000 bits, so the length field in the padding needs more than two
    // bytes.
    EXPECT_EQ("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0", Sha(std::string(1000000, 'a')));
}

// Padding adds at least nine bytes, one marker and an eight-byte length, to fill blocks of 64. So
// 55 bytes still fit one block while 56 need a second, and the same step comes between 119 and
// 120.
TEST(TvPasswordHash, Sha256AroundTheBlockBoundaries)
{
    // Messages of bytes (7 i + 3) mod 256, lengths where the padding changes.
    const struct {
        size_t length;
        const char* digest;
    } cases[] = {
        {55, "e7313d333c272e639f790978283f9eb392e843d0f29b7016828bb1daa4aac70b"},
        {56, "4324d65f3c103567f5589c710bc08f8523f929a9272e3af36fc968e52abc6c27"},
        {63, "81c80242132f230c3bd41b3e63bbcff16107339549214a99614ff26664625055"},
        {64, "39e3d7b6b5d075d37d053ad89b24b41bef4f3c29760c84447cab3f3be1882241"},
        {65, "aacca6ff74fdbb296d165a45cecfa04e5127bc008770fbbdd48006f2d2fae95e"},
        {119, "9ce7368e4daf32341631b492e80359dc9f594b48453cd0dd5bf0b19279cc177e"},
        {120, "7836b787757e95e58b3ca5aec90b1b004e8deba1e50e9675af9cabf1a13a04b5"},
        {128, "d2742f1f4ac6bb7ca2b239ee18402ba8b3f9f8e652d2a72973c2b9ba11c08cf6"},
    };
    for (const auto& c : cases) {
        std::string m;
        for (size_t i = 0; i < c.length; ++i)
            m += static_cast<char>((i * 7 + 3) & 255);
        EXPECT_EQ(c.digest, Sha(m)) << c.length;
    }
}

TEST(TvPasswordHash, HmacSha256KnownAnswers)
{
    unsigned char mac[32];
    const std::vector<unsigned char> key1(20, 0x0b);
    tv::HmacSha256(key1.data(), key1.size(), "Hi There", 8, mac);
    EXPECT_EQ("b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7", Hex(mac, 32));

    tv::HmacSha256("Jefe", 4, "what do ya want for nothing?", 28, mac);
    EXPECT_EQ("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843", Hex(mac, 32));

    // A key longer than a block is hashed first.
    const std::vector<unsigned char> key6(131, 0xaa);
    const std::string msg6 = "Test Using Larger Than Block-Size Key - Hash Key First";
    tv::HmacSha256(key6.data(), key6.size(), msg6.data(), msg6.size(), mac);
    EXPECT_EQ("60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54", Hex(mac, 32));
}

TEST(TvPasswordHash, Pbkdf2KnownAnswers)
{
    unsigned char out[64];
    // HMAC-SHA-256 yields 32 bytes at a time, so 64 bytes of output need two derived blocks and
    // check the block counter. The second call checks the repeated iterations instead.
    tv::Pbkdf2HmacSha256("passwd", 6, "salt", 4, 1, out, 64);
    EXPECT_EQ("55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
              "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783",
              Hex(out, 64));
    tv::Pbkdf2HmacSha256("password", 8, "salt", 4, 4096, out, 32);
    EXPECT_EQ("c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a", Hex(out, 32));
}

// Runs the three steps for one password and keeps the results for comparison. A constructor cannot
// use the ASSERT macros, which return from the function, so a failed step is recorded and the test
// carries on.
struct StreamOf {
    int keyLength = 0;
    unsigned char stream[CTvPassword::StreamLength] = {};
    std::vector<unsigned char> xorString;

    StreamOf(const CString& password, int n)
    {
        CTvPassword p;
        keyLength = p.GenerateKey(password);
        // The length returned by GenerateKey has to be handed back here; a different one is
        // refused.
        EXPECT_TRUE(p.GenerateStream(keyLength, stream));
        xorString.resize(static_cast<size_t>(n));
        EXPECT_TRUE(p.GenerateXorString(stream, xorString.data(), n));
    }
};

TEST(TvPassword, StreamIsFixedByThePassword)
{
    // Files enciphered today must open tomorrow: the three steps give these
    // bytes for these passwords.
    StreamOf s("secret", 128);
    EXPECT_EQ(32, s.keyLength);
    EXPECT_EQ("2e442b9b7a642793f254125a8ac4e40c", Hex(s.stream, 16));
    EXPECT_EQ("5615d9ffca4c69b02aea0a3f4af14564", Hex(s.stream + 240, 16));
    EXPECT_EQ("e37ab7cc369e8640b5e6957d52b93147", Hex(s.xorString.data(), 16));
    EXPECT_EQ("f3ca76dd64e369bc6f3251b714e0591b", Hex(s.xorString.data() + 112, 16));

    // The password's bytes are those of code page 936.
    StreamOf gbk("密码", 16);
    EXPECT_EQ("4910130fbe3d9bfca6e86869ebb73183", Hex(gbk.stream, 16));
    EXPECT_EQ("85a94d4eb8cb5ff4ac8163cd6ca6a3f7", Hex(gbk.xorString.data(), 16));
}

// A change of case and a trailing space must both matter, so the password may not be folded or
// trimmed before the key is made.
TEST(TvPassword, DifferentPasswordsGiveDifferentStreams)
{
    StreamOf a("secret", 128), b("Secret", 128), c("secret ", 128);
    EXPECT_NE(a.xorString, b.xorString);
    EXPECT_NE(a.xorString, c.xorString);
    EXPECT_NE(b.xorString, c.xorString);
}

// The XOR string is produced from its start, so asking for more bytes only extends it: the first
// 128 of 1000 equal a request for 128. A request for none succeeds and leaves the output alone.
TEST(TvPassword, XorStringsOfAnyLengthShareTheirStart)
{
    StreamOf longer("secret", 1000), shorter("secret", 128);
    EXPECT_TRUE(std::equal(shorter.xorString.begin(), shorter.xorString.end(), longer.xorString.begin()));
    CTvPassword p;
    unsigned char none = 0x77;
    EXPECT_TRUE(p.GenerateXorString(shorter.stream, &none, 0));
    EXPECT_EQ(0x77, none);
}

TEST(TvPassword, EncryptThenDecryptGivesTheInput)
{
    std::vector<unsigned char> header(128);
    for (size_t i = 0; i < header.size(); ++i)
        header[i] = static_cast<unsigned char>(i * 3);
    header[0] = 'Q';
    std::vector<unsigned char> data = header;
    ASSERT_TRUE(CTvPassword::Encrypt("secret", data.data(), static_cast<int>(data.size())));
    EXPECT_NE(header, data);
    // Enciphering is the XOR with the stream's string.
    StreamOf s("secret", 128);
    // Checking each byte ties Encrypt to the separate steps; a plain round trip would also pass if
    // both directions changed together.
    for (size_t i = 0; i < data.size(); ++i)
        ASSERT_EQ(header[i] ^ s.xorString[i], data[i]) << i;
    std::vector<unsigned char> wrong = data;
    // Decrypt returns TRUE for the wrong password as well, so only the resulting bytes show that
    // it did not match.
    ASSERT_TRUE(CTvPassword::Decrypt("Secret", wrong.data(), static_cast<int>(wrong.size())));
    EXPECT_NE(header, wrong);
    ASSERT_TRUE(CTvPassword::Decrypt("secret", data.data(), static_cast<int>(data.size())));
    EXPECT_EQ(header, data);
}

// An empty password gives key length 0, which GenerateStream refuses, and Encrypt then fails with
// the first and last bytes of the buffer as they were.
TEST(TvPassword, EmptyPasswordGivesNoKey)
{
    CTvPassword p;
    EXPECT_EQ(0, p.GenerateKey(""));
    unsigned char stream[CTvPassword::StreamLength];
    EXPECT_FALSE(p.GenerateStream(0, stream));
    unsigned char data[4] = {1, 2, 3, 4};
    EXPECT_FALSE(CTvPassword::Encrypt("", data, 4));
    EXPECT_EQ(1, data[0]);
    EXPECT_EQ(4, data[3]);
}

TEST(TvPassword, RefusesBadArguments)
{
    CTvPassword p;
    unsigned char stream[CTvPassword::StreamLength];
    // 32 is the length a real key has, so this call fails because the object holds no key, not
    // because the number is wrong.
    EXPECT_FALSE(p.GenerateStream(32, stream));  // no key yet
    int n = p.GenerateKey("secret");
    EXPECT_FALSE(p.GenerateStream(n - 1, stream));
    EXPECT_FALSE(p.GenerateStream(n, nullptr));
    ASSERT_TRUE(p.GenerateStream(n, stream));
    unsigned char out[8];
    EXPECT_FALSE(p.GenerateXorString(nullptr, out, 8));
    EXPECT_FALSE(p.GenerateXorString(stream, nullptr, 8));
    EXPECT_FALSE(p.GenerateXorString(stream, out, -1));
    EXPECT_FALSE(CTvPassword::Encrypt("secret", nullptr, 8));
    EXPECT_FALSE(CTvPassword::Encrypt("secret", out, -1));
    // A new key replaces the old one.
    EXPECT_EQ(0, p.GenerateKey(""));
    // The empty password has removed the earlier key, so the length that worked before is now
    // refused.
    EXPECT_FALSE(p.GenerateStream(n, stream));
}

}  // namespace
