// A key stream made from a password.
//
// The stream is built in three steps, each a call:
//   1. GenerateKey(password): the 32-byte key
//        K = PBKDF2-HMAC-SHA-256(password bytes, salt "tvbase.CTvPassword.v1",
//                                10000 iterations)
//      of the password's bytes as held (code page 936). Returns the key
//      length, 32 (0 for an empty password: no key).
//   2. GenerateStream(keyLength, stream): a 256-byte secret stream
//        S = HMAC-SHA-256(K, "stream" || c) for c = 0 .. 7,
//      c a 32-bit little-endian counter, the eight blocks one after another.
//   3. GenerateXorString(stream, out, n): n bytes
//        X = HMAC-SHA-256(S, "xor" || c) for c = 0, 1, ... cut to n bytes.
// Data is enciphered and deciphered alike by XOR with X, byte i with X[i].
//
// The same password always gives the same X: the stream hides bytes from a
// reader without the password, but it is not an authenticated cipher, and
// two texts enciphered with one password reveal their XOR to each other.
#pragma once

#include "afx/afx.h"

#include <cstddef>
#include <cstdint>

class CTvPassword {
public:
    enum { KeyLength = 32, StreamLength = 256 };

    CTvPassword() = default;
    ~CTvPassword();
    CTvPassword(const CTvPassword&) = delete;
    CTvPassword& operator=(const CTvPassword&) = delete;

    // Derives the key; returns its length in bytes, 0 for an empty password.
    int GenerateKey(const CString& strPassword);

    // Fills StreamLength bytes of pStream from the key. nKeyLength must be
    // the length GenerateKey returned; FALSE without a key, for another
    // length, or without a buffer.
    BOOL GenerateStream(int nKeyLength, unsigned char* pStream);

    // Derives nLength bytes from a StreamLength-byte stream into pXor.
    // FALSE for a negative length or a missing buffer.
    BOOL GenerateXorString(const unsigned char* pStream, unsigned char* pXor, int nLength);

    // The three steps at once, then XOR of nLength bytes of pData in place.
    // Deciphering is the same call. FALSE, data unchanged, for an empty
    // password or bad arguments.
    static BOOL Encrypt(const CString& strPassword, unsigned char* pData, int nLength);
    static BOOL Decrypt(const CString& strPassword, unsigned char* pData, int nLength)
    {
        return Encrypt(strPassword, pData, nLength);
    }

private:
    unsigned char m_key[KeyLength] = {};
    int m_nKeyLength = 0;
};

namespace tv {

// SHA-256 (FIPS 180-4), HMAC-SHA-256 (RFC 2104) and PBKDF2-HMAC-SHA-256
// (RFC 8018), the primitives behind the password stream.
void Sha256(const void* pData, size_t nLength, unsigned char digest[32]);
void HmacSha256(const void* pKey, size_t nKeyLength, const void* pData, size_t nLength, unsigned char mac[32]);
void Pbkdf2HmacSha256(const void* pPassword, size_t nPasswordLength, const void* pSalt, size_t nSaltLength,
                      uint32_t nIterations, unsigned char* pOut, size_t nOutLength);

}  // namespace tv
