/*
 * Derives a repeatable run of bytes from a password and XORs it onto data. Everything rests on one
 * SHA-256 context: the HMAC context runs it twice per tag, PBKDF2 and the labelled counter blocks
 * call the HMAC context in loops, and CTvPassword feeds the result of each step into the next. The
 * calls go key, then stream, then XOR bytes; the key is kept in the object, while the stream and
 * the XOR bytes lie in buffers of the caller.
 */
#include "tvbase/TvPassword.h"

#include <cstring>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// SHA-256
// ---------------------------------------------------------------------------
const uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must lie in 1 .. 31: with 0 the left shift would be by 32, which is undefined for a 32-bit
// value.
inline uint32_t Rotr(uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

// A running hash: Update takes the message in pieces of any size, Final ends it, and Reset must
// come before the next message. Between calls m_nFill stays below 64, since a full block is
// compressed at once.
class Sha256Ctx {
public:
    Sha256Ctx() { Reset(); }

    void Reset()
    {
        static const uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
        std::memcpy(m_h, kInit, sizeof m_h);
        m_nBits = 0;
        m_nFill = 0;
    }

    void Update(const void* pData, size_t n)
    {
        const unsigned char* p = static_cast<const unsigned char*>(pData);
        m_nBits += static_cast<uint64_t>(n) * 8;
        while (n > 0) {
            // With 60 bytes held and 10 arriving, the first pass takes 4 and compresses the block;
            // the second takes the other 6 and leaves m_nFill at 6. With n 0 the loop is skipped
            // and p is not read, which Mac relies on for an empty second part.
            size_t take = 64 - m_nFill;
            if (take > n)
                take = n;
            std::memcpy(m_block + m_nFill, p, take);
            m_nFill += take;
            p += take;
            n -= take;
            if (m_nFill == 64) {
                Compress(m_block);
                m_nFill = 0;
            }
        }
    }

    void Final(unsigned char digest[32])
    {
        // The length in the padding is that of the message alone, so it is read before Update adds
        // the padding's own bytes to m_nBits.
        uint64_t bits = m_nBits;
        unsigned char pad[72] = {0x80};
        // The padding is 0x80, zeros, then the 8-byte big-endian bit length, and must end on a
        // block boundary so that Update compresses the last block. With 3 bytes held padLen is 53,
        // and 3 + 53 + 8 = 64. With 56 held the length no longer fits, so padLen is 64 and the
        // total 128; this longest case fills all 72 bytes of pad.
        size_t padLen = (m_nFill < 56) ? 56 - m_nFill : 120 - m_nFill;
        for (int i = 0; i < 8; ++i)
            pad[padLen + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
        Update(pad, padLen + 8);
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 4; ++j)
                digest[4 * i + j] = static_cast<unsigned char>(m_h[i] >> (24 - 8 * j));
        Wipe();
    }

    ~Sha256Ctx() { Wipe(); }

private:
    void Wipe()
    {
        volatile unsigned char* p = m_block;
        for (size_t i = 0; i < sizeof m_block; ++i)
            p[i] = 0;
    }

    // Stretches the 16 big-endian words of the block to 64, runs 64 rounds on copies of the eight
    // state words and adds the copies to the old state. All sums are meant to wrap modulo 2^32.
    void Compress(const unsigned char* b)
    {
        uint32_t w[64];
        // Each byte is widened before its shift; otherwise it would be promoted to int, where 0x80
        // or more shifted left by 24 does not fit.
        for (int i = 0; i < 16; ++i)
            w[i] = static_cast<uint32_t>(b[4 * i]) << 24 | static_cast<uint32_t>(b[4 * i + 1]) << 16 |
                   static_cast<uint32_t>(b[4 * i + 2]) << 8 | static_cast<uint32_t>(b[4 * i + 3]);
        for (int i = 16; i < 64; ++i) {
            uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = m_h[0], bb = m_h[1], c = m_h[2], d = m_h[3];
        uint32_t e = m_h[4], f = m_h[5], g = m_h[6], h = m_h[7];
        for (int i = 0; i < 64; ++i) {
            uint32_t S1 = Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25);
            uint32_t ch = (e & f) ^ (~e & g);
            uint32_t t1 = h + S1 + ch + kRound[i] + w[i];
            uint32_t S0 = Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22);
            uint32_t maj = (a & bb) ^ (a & c) ^ (bb & c);
            uint32_t t2 = S0 + maj;
            // The order matters: each line reads a variable that the next one overwrites. t1 and
            // t2 already hold what is needed of the old values.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = bb;
            bb = a;
            a = t1 + t2;
        }
        m_h[0] += a;
        m_h[1] += bb;
        m_h[2] += c;
        m_h[3] += d;
        m_h[4] += e;
        m_h[5] += f;
        m_h[6] += g;
        m_h[7] += h;
    }

    uint32_t m_h[8];
    uint64_t m_nBits;
    unsigned char m_block[64];
    size_t m_nFill;
};

void Wipe(void* p, size_t n)
{
    // The volatile pointer keeps the compiler from dropping writes to memory that is not read
    // again.
    volatile unsigned char* q = static_cast<volatile unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        q[i] = 0;
}

// HMAC with the key's pads prepared once, for the many calls of PBKDF2.
class HmacSha256Ctx {
public:
    HmacSha256Ctx(const void* pKey, size_t nKeyLength)
    {
        unsigned char k[64] = {};
        // Brings the key to one 64-byte block: a longer key is replaced by its 32-byte digest, a
        // shorter one is filled up with zeros. The 256-byte stream that GenerateXorString uses as
        // key is hashed, the 32-byte key of GenerateStream is not.
        if (nKeyLength > 64)
            tv::Sha256(pKey, nKeyLength, k);
        else if (nKeyLength > 0)
            std::memcpy(k, pKey, nKeyLength);
        for (int i = 0; i < 64; ++i) {
            m_ipad[i] = static_cast<unsigned char>(k[i] ^ 0x36);
            m_opad[i] = static_cast<unsigned char>(k[i] ^ 0x5c);
        }
        Wipe(k, sizeof k);
    }
    ~HmacSha256Ctx()
    {
        Wipe(m_ipad, sizeof m_ipad);
        Wipe(m_opad, sizeof m_opad);
    }

    // Takes the message in two parts so that PBKDF2 can append a block index to the salt without
    // copying. mac is written last, after both parts have been read, so it may be the same buffer
    // as either of them.
    void Mac(const void* pA, size_t nA, const void* pB, size_t nB, unsigned char mac[32]) const
    {
        unsigned char inner[32];
        Sha256Ctx ctx;
        ctx.Update(m_ipad, 64);
        ctx.Update(pA, nA);
        ctx.Update(pB, nB);
        ctx.Final(inner);
        // Final leaves m_h at the end state of the inner hash, so the outer hash has to start
        // afresh.
        ctx.Reset();
        ctx.Update(m_opad, 64);
        ctx.Update(inner, 32);
        ctx.Final(mac);
        Wipe(inner, sizeof inner);
    }

private:
    unsigned char m_ipad[64];
    unsigned char m_opad[64];
};

// The label keeps outputs for different uses apart even under one key. 40 bytes take the whole
// block for c = 0 and 8 bytes of the one for c = 1, so a shorter request is a prefix of a longer
// one.
void CounterBlocks(const unsigned char* pKey, size_t nKeyLength, const char* pLabel, unsigned char* pOut,
                   size_t nOut)
{
    HmacSha256Ctx hmac(pKey, nKeyLength);
    size_t labelLength = std::strlen(pLabel);
    std::vector<unsigned char> msg(labelLength + 4);
    std::memcpy(msg.data(), pLabel, labelLength);
    unsigned char block[32];
    for (uint32_t c = 0; nOut > 0; ++c) {
        // Low byte first, unlike the big-endian index in PBKDF2.
        for (int i = 0; i < 4; ++i)
            msg[labelLength + i] = static_cast<unsigned char>(c >> (8 * i));
        hmac.Mac(msg.data(), msg.size(), nullptr, 0, block);
        size_t take = nOut < 32 ? nOut : 32;
        std::memcpy(pOut, block, take);
        pOut += take;
        nOut -= take;
    }
    Wipe(block, sizeof block);
}

// The salt and the iteration count act as part of the data format: Encrypt stores neither, so
// changing one makes data enciphered earlier unreadable.
const char kSalt[] = "tvbase.CTvPassword.v1";
const uint32_t kIterations = 10000;

}  // namespace

// ---------------------------------------------------------------------------
// Primitives
// ---------------------------------------------------------------------------
void tv::Sha256(const void* pData, size_t nLength, unsigned char digest[32])
{
    Sha256Ctx ctx;
    ctx.Update(pData, nLength);
    ctx.Final(digest);
}

void tv::HmacSha256(const void* pKey, size_t nKeyLength, const void* pData, size_t nLength, unsigned char mac[32])
{
    HmacSha256Ctx(pKey, nKeyLength).Mac(pData, nLength, nullptr, 0, mac);
}

// Each 32-byte output block is the XOR of a chain of nIterations HMAC values. The first one is
// computed before the inner loop, so a count of 0 gives the same result as 1.
void tv::Pbkdf2HmacSha256(const void* pPassword, size_t nPasswordLength, const void* pSalt, size_t nSaltLength,
                          uint32_t nIterations, unsigned char* pOut, size_t nOutLength)
{
    HmacSha256Ctx hmac(pPassword, nPasswordLength);
    unsigned char u[32];
    unsigned char t[32];
    // Block numbers start at 1, as the standard requires. The 32-byte key of GenerateKey needs
    // block 1 alone.
    for (uint32_t block = 1; nOutLength > 0; ++block) {
        unsigned char index[4] = {static_cast<unsigned char>(block >> 24), static_cast<unsigned char>(block >> 16),
                                  static_cast<unsigned char>(block >> 8), static_cast<unsigned char>(block)};
        hmac.Mac(pSalt, nSaltLength, index, 4, u);
        std::memcpy(t, u, 32);
        for (uint32_t i = 1; i < nIterations; ++i) {
            hmac.Mac(u, 32, nullptr, 0, u);
            for (int j = 0; j < 32; ++j)
                t[j] ^= u[j];
        }
        size_t take = nOutLength < 32 ? nOutLength : 32;
        std::memcpy(pOut, t, take);
        pOut += take;
        nOutLength -= take;
    }
    Wipe(u, sizeof u);
    Wipe(t, sizeof t);
}

// ---------------------------------------------------------------------------
// CTvPassword
// ---------------------------------------------------------------------------
CTvPassword::~CTvPassword()
{
    Wipe(m_key, sizeof m_key);
}

int CTvPassword::GenerateKey(const CString& strPassword)
{
    // The old key goes first, so that after an empty password the object has no key and
    // GenerateStream refuses.
    Wipe(m_key, sizeof m_key);
    m_nKeyLength = 0;
    if (strPassword.IsEmpty())
        return 0;
    // sizeof kSalt - 1 leaves out the terminating zero, which gives 21 salt bytes.
    tv::Pbkdf2HmacSha256(static_cast<const char*>(strPassword), static_cast<size_t>(strPassword.GetLength()), kSalt,
                         sizeof kSalt - 1, kIterations, m_key, KeyLength);
    m_nKeyLength = KeyLength;
    return m_nKeyLength;
}

BOOL CTvPassword::GenerateStream(int nKeyLength, unsigned char* pStream)
{
    if (pStream == nullptr || m_nKeyLength == 0 || nKeyLength != m_nKeyLength)
        return FALSE;
    CounterBlocks(m_key, static_cast<size_t>(m_nKeyLength), "stream", pStream, StreamLength);
    return TRUE;
}

BOOL CTvPassword::GenerateXorString(const unsigned char* pStream, unsigned char* pXor, int nLength)
{
    if (pStream == nullptr || nLength < 0 || (pXor == nullptr && nLength > 0))
        return FALSE;
    // Depends on the given stream alone; the object's own key is not read.
    CounterBlocks(pStream, StreamLength, "xor", pXor, static_cast<size_t>(nLength));
    return TRUE;
}

BOOL CTvPassword::Encrypt(const CString& strPassword, unsigned char* pData, int nLength)
{
    if (nLength < 0 || (pData == nullptr && nLength > 0))
        return FALSE;
    CTvPassword password;
    int keyLength = password.GenerateKey(strPassword);
    if (keyLength == 0)
        return FALSE;
    unsigned char stream[StreamLength];
    std::vector<unsigned char> xorString(static_cast<size_t>(nLength));
    BOOL ok = password.GenerateStream(keyLength, stream) &&
              password.GenerateXorString(stream, xorString.data(), nLength);
    // All XOR bytes exist before the first byte of pData changes, so a failed step cannot leave
    // the data half enciphered.
    if (ok) {
        for (int i = 0; i < nLength; ++i)
            pData[i] ^= xorString[static_cast<size_t>(i)];
    }
    Wipe(stream, sizeof stream);
    if (!xorString.empty())
        Wipe(xorString.data(), xorString.size());
    return ok;
}
