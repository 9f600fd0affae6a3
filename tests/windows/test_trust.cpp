// Puts the test run's certificate authority among the current user's trusted roots of the Wine
// prefix the Windows tests run in, or takes it out again:
//   qen_test_trust add|remove FILE.pem
// The HTTP client trusts the system's store and nothing else, so this is how its tests reach the
// integration suite's HTTPS server. Both first remove every root with the same subject: the
// authorities of earlier runs that ended before their clean-up. On Windows itself adding a root
// asks the user; under Wine nothing asks.
#include <windows.h>
// After windows.h: wincrypt.h needs its types.
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

int fail(const char* what) {
  std::fprintf(stderr, "qen_test_trust: %s failed (%lu)\n", what, ::GetLastError());
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qen_test_trust add|remove FILE.pem\n");
    return 2;
  }
  const std::wstring action = argv[1];
  std::ifstream in(argv[2], std::ios::binary);
  std::string pem;
  char buffer[4096];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
    pem.append(buffer, static_cast<std::size_t>(in.gcount()));
  if (pem.empty()) return fail("reading the certificate");
  DWORD size = 0;
  if (!::CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                              &size, nullptr, nullptr))
    return fail("CryptStringToBinaryA");
  std::vector<BYTE> der(size);
  if (!::CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                              der.data(), &size, nullptr, nullptr))
    return fail("CryptStringToBinaryA");
  PCCERT_CONTEXT authority = ::CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size);
  if (authority == nullptr) return fail("CertCreateCertificateContext");

  HCERTSTORE root =
      ::CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
  if (root == nullptr) return fail("CertOpenStore");
  for (;;) {
    PCCERT_CONTEXT earlier = ::CertFindCertificateInStore(root, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_NAME,
                                                          &authority->pCertInfo->Subject, nullptr);
    if (earlier == nullptr) break;
    // Frees `earlier` whether or not it succeeds.
    if (!::CertDeleteCertificateFromStore(earlier)) return fail("CertDeleteCertificateFromStore");
  }
  if (action == L"add" &&
      !::CertAddCertificateContextToStore(root, authority, CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
    return fail("CertAddCertificateContextToStore");
  ::CertFreeCertificateContext(authority);
  // The registry store writes what changed when it is closed.
  if (!::CertCloseStore(root, 0)) return fail("CertCloseStore");
  return 0;
}
