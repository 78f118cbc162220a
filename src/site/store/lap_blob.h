#pragma once

#include <string>
#include <string_view>

namespace pistaro::site::detail {

// The lap document as stored: one zstd frame that records its own size.
std::string compress_document(std::string_view document);
// Throws StoreError when the bytes are no frame of ours or would unpack past a sane size.
std::string decompress_document(std::string_view stored);

}  // namespace pistaro::site::detail
