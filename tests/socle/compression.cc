// Compressed fixtures for the decoding tests, made with the real libraries.
#include <brotli/encode.h>
#include <zlib.h>

#include <stdexcept>

#include "outils_http.h"

namespace ls::test {

// Compresses in a single call: the output has room for the whole result, so Z_FINISH must end with
// Z_STREAM_END, and another result throws.
std::string gzip(std::string_view octets) {
  z_stream z{};
  // 15 + 16: a gzip wrapper rather than a bare zlib stream.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // deflateBound is called after deflateInit2 so that it takes the chosen settings and the gzip
  // wrapper into account.
  std::string sortie(deflateBound(&z, octets.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(octets.data()));
  z.avail_in = static_cast<uInt>(octets.size());
  z.next_out = reinterpret_cast<Bytef*>(sortie.data());
  z.avail_out = static_cast<uInt>(sortie.size());
  int r = deflate(&z, Z_FINISH);
  // Frees zlib's state before the result is checked, so the throw below leaks nothing. total_out
  // sits in z itself and can still be read.
  deflateEnd(&z);
  if (r != Z_STREAM_END) throw std::runtime_error("deflate");
  sortie.resize(z.total_out);
  return sortie;
}

std::string brotli(std::string_view octets) {
  std::string sortie(BrotliEncoderMaxCompressedSize(octets.size()) + 16, '\0');
  size_t taille = sortie.size();
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, octets.size(),
                             reinterpret_cast<const uint8_t*>(octets.data()), &taille,
                             reinterpret_cast<uint8_t*>(sortie.data()))) {
    throw std::runtime_error("BrotliEncoderCompress");
  }
  // The encoder has replaced the capacity in taille with the real length; without this cut, zero
  // bytes would trail the stream.
  sortie.resize(taille);
  return sortie;
}

}  // namespace ls::test
