#include "site/store/lap_blob.h"

#include <zstd.h>

#include <memory>

#include "site/store/site_store.h"

namespace pistaro::site::detail {

namespace {

// A lap of an hour at 0.35 m a sample stays far below this; a bigger size is a broken row.
constexpr unsigned long long MAX_DOCUMENT_BYTES = 1ULL << 30;
// Level 3 packs a lap's text about sevenfold at a few milliseconds a lap.
constexpr int COMPRESSION_LEVEL = 3;

struct CctxFree {
  void operator()(ZSTD_CCtx* c) const noexcept { ZSTD_freeCCtx(c); }
};
struct DctxFree {
  void operator()(ZSTD_DCtx* d) const noexcept { ZSTD_freeDCtx(d); }
};

}  // namespace

std::string compress_document(std::string_view document) {
  // One context a thread keeps its tables between laps instead of allocating them each time.
  thread_local std::unique_ptr<ZSTD_CCtx, CctxFree> context(ZSTD_createCCtx());
  if (!context) throw StoreError("zstd: cannot create a compression context");
  std::string out(ZSTD_compressBound(document.size()), '\0');
  const std::size_t size = ZSTD_compressCCtx(context.get(), out.data(), out.size(), document.data(),
                                             document.size(), COMPRESSION_LEVEL);
  if (ZSTD_isError(size)) throw StoreError(std::string("zstd: ") + ZSTD_getErrorName(size));
  out.resize(size);
  return out;
}

std::string decompress_document(std::string_view stored) {
  const unsigned long long size = ZSTD_getFrameContentSize(stored.data(), stored.size());
  if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN ||
      size > MAX_DOCUMENT_BYTES) {
    throw StoreError("stored lap document is damaged");
  }
  thread_local std::unique_ptr<ZSTD_DCtx, DctxFree> context(ZSTD_createDCtx());
  if (!context) throw StoreError("zstd: cannot create a decompression context");
  std::string out(static_cast<std::size_t>(size), '\0');
  const std::size_t got =
      ZSTD_decompressDCtx(context.get(), out.data(), out.size(), stored.data(), stored.size());
  if (ZSTD_isError(got) || got != out.size()) {
    throw StoreError("stored lap document is damaged");
  }
  return out;
}

}  // namespace pistaro::site::detail
