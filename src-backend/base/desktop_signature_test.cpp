/*
 * Pins the signed byte layout, one fixed hash value, and which header values pass or fail the
 * check. Most cases sign with the real signer and then alter one thing: the header text, the key,
 * the path or the body. The fixed value is what would notice signer and checker drifting together,
 * since the round trips would still agree.
 */
#include "base/desktop_signature.hpp"

#include <gtest/gtest.h>

#include <cctype>

namespace velmora {
namespace {

constexpr std::string_view kKey = "c2VjcmV0LWtleS1vZi10aGUtZGVza3RvcC1zaGVsbA==";
constexpr std::string_view kPath = "/api/desktop/fiscal/certificate/import";
constexpr std::string_view kBody = R"({"file_name":"cert.p12"})";

TEST(DesktopSignature, SignedBytesAreMethodPathAndBody) {
  EXPECT_EQ(desktop_signature_message(kPath, ""), "POST\n/api/desktop/fiscal/certificate/import\n");
  EXPECT_EQ(desktop_signature_message("/p", "a\nb"), "POST\n/p\na\nb");
}

TEST(DesktopSignature, KnownHmacVector) {
  // printf 'POST\n/p\n' | openssl dgst -sha256 -hmac Jefe
  EXPECT_EQ(sign_desktop_request("Jefe", "/p", ""), "fff9df4c4a91261b48ba907e2cdfda46f90e32e91a88687f35f2ef1e6dc1eaa6");
}

TEST(DesktopSignature, AcceptsTheRightSignatureInAnyCaseAndAroundBlanks) {
  std::string sig = sign_desktop_request(kKey, kPath, kBody);
  std::string upper = sig;
  // std::toupper needs a value that fits unsigned char, hence the inner cast.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const auto& header : {sig, upper, " " + sig, sig + "\t", "\t" + sig + " "}) {
    EXPECT_TRUE(verify_desktop_signature(kKey, header, kPath, kBody)) << header;
  }
  EXPECT_TRUE(verify_desktop_signature(kKey, sig, kPath, kBody));  // a replay is accepted too
  // An empty body is signed like any other; the message then ends at the line feed after the path.
  EXPECT_TRUE(verify_desktop_signature(kKey, sign_desktop_request(kKey, kPath, ""), kPath, ""));
}

TEST(DesktopSignature, RefusesEveryWrongOrMalformedHeader) {
  std::string sig = sign_desktop_request(kKey, kPath, kBody);
  std::string changed = sig;
  // Picks a digit that surely differs from the one there, so the text stays well formed and fails
  // at the hash comparison, not in decoding.
  changed[10] = changed[10] == '0' ? '1' : '0';
  std::string body_more = std::string(kBody) + " ";
  // The cut or lengthened values have 62, 66 and 63 digits; "zz" keeps the length at 64 but is not
  // hexadecimal.
  const std::vector<std::string> headers = {
      "", "   ", changed, sig.substr(2), sig + "00", sig.substr(1), "zz" + sig.substr(2), sig + "\x01",
      sign_desktop_request(kKey, std::string(kPath) + "?x=1", kBody),
      sign_desktop_request("secret-key-of-the-desktop-shell", kPath, kBody),  // the decoded secret as key
      sign_desktop_request(kKey, kPath, body_more),
  };
  for (const auto& header : headers) EXPECT_FALSE(verify_desktop_signature(kKey, header, kPath, kBody)) << header;
  // Here the header is right and the body differs, by one byte more and then one byte less.
  EXPECT_FALSE(verify_desktop_signature(kKey, sig, kPath, body_more));
  EXPECT_FALSE(verify_desktop_signature(kKey, sig, kPath, std::string_view(kBody).substr(1)));
  EXPECT_FALSE(verify_desktop_signature(kKey, "é" + sig, kPath, kBody));
}

}  // namespace
}  // namespace velmora
