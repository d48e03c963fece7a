/*
 * Builds a self-signed P-256 certificate in memory and writes it and its key as PEM files into a
 * fresh folder under /tmp. The constructor returns at the first failure, so ok_ becomes true only
 * once both files are written and closed. The destructor works from the stored paths and does
 * nothing when no folder was made.
 */
#include "support/net/test_certificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace brask::testing {

namespace {

bool AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is its own issuer and subject. The "hash" value is computed from its public
  // key, which must therefore be set before this is called.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

}  // namespace

TestCertificate::TestCertificate() {
  char pattern[] = "/tmp/brask_tls_XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return;
  dir_ = pattern;
  cert_file_ = dir_ + "/cert.pem";
  key_file_ = dir_ + "/key.pem";

  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, void (*)(X509*)> cert(X509_new(), X509_free);
  if (!key || !cert) return;
  // The field counts from zero: 2 means X.509 version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), static_cast<long>(::getpid()));
  // Starting an hour in the past keeps the certificate valid for a clock that runs a little
  // behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                             -1, 0);
  X509_set_issuer_name(cert.get(), name);
  // The CA flag and keyCertSign let a client name this certificate as its own authority; the IP
  // entry is what clients match when they connect by address.
  if (!AddExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !AddExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign") ||
      !AddExtension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") ||
      !AddExtension(cert.get(), NID_subject_key_identifier, "hash"))
    return;
  // Signing comes last because the signature covers every field set above.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) return;

  FILE* c = std::fopen(cert_file_.c_str(), "w");
  FILE* k = std::fopen(key_file_.c_str(), "w");
  bool written = c != nullptr && k != nullptr && PEM_write_X509(c, cert.get()) == 1 &&
                 PEM_write_PrivateKey(k, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // fclose stands first so that it runs even after a failed write; it also flushes, so a full disk
  // may show only here.
  if (c != nullptr) written = std::fclose(c) == 0 && written;
  if (k != nullptr) written = std::fclose(k) == 0 && written;
  ok_ = written;
}

TestCertificate::~TestCertificate() {
  if (dir_.empty()) return;
  ::unlink(cert_file_.c_str());
  ::unlink(key_file_.c_str());
  ::rmdir(dir_.c_str());
}

}  // namespace brask::testing
