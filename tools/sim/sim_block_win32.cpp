// Windows: a named file mapping backed by the paging file, as the game creates its block. The name
// goes away when the last handle or view of it closes.
#include "core/util/utf16_win32.h"

#include <stdexcept>
#include <string>

#include "core/telemetry/shared_memory_layout.h"
#include "sim_block.h"

namespace pistaro::sim {
namespace {

std::wstring wide_name(const std::string& name) {
  std::wstring wide = utf8_to_utf16(name);
  if (wide.empty()) throw std::runtime_error("invalid block name: " + name);
  return wide;
}

}  // namespace

SimBlock::SimBlock(const std::string& name) : name_(name) {
  const std::wstring wide = wide_name(name);
  HANDLE mapping = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        static_cast<DWORD>(SHARED_MEMORY_SIZE), wide.c_str());
  if (mapping == nullptr) {
    throw std::runtime_error("CreateFileMappingW failed for " + name + ", error " +
                             std::to_string(::GetLastError()));
  }
  // Never write into a block that someone else publishes.
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(mapping);
    throw std::runtime_error("the block " + name +
                             " exists already (the game or another pistaro-sim is running)");
  }
  void* view = ::MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, SHARED_MEMORY_SIZE);
  if (view == nullptr) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(mapping);
    throw std::runtime_error("MapViewOfFile failed for " + name + ", error " +
                             std::to_string(error));
  }
  data_ = static_cast<std::byte*>(view);
  handle_ = reinterpret_cast<std::intptr_t>(mapping);
}

SimBlock::~SimBlock() {
  ::UnmapViewOfFile(data_);
  ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace pistaro::sim
