/*
 * Saves the newest libcrypto error code before clearing the queue, then formats it; also frees
 * strings that libcrypto allocated.
 */
#include "core/UOpenSSL.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

void TOpenSSLStringDeleter::operator()(char* p) const noexcept {
  OPENSSL_free(p);
}

std::string OpenSSLErrorText() {
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return std::string();
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof(buffer));
  return std::string(buffer);
}
