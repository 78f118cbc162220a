#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pistaro::sim {

// The named shared-memory block that the simulator publishes into, as the game does: created
// zero-filled with SHARED_MEMORY_SIZE bytes, mapped for writing, and removed with this object.
class SimBlock {
 public:
  // Throws std::runtime_error when the block exists already (the game or another publisher owns
  // the name) or cannot be created.
  explicit SimBlock(const std::string& name);
  ~SimBlock();
  SimBlock(const SimBlock&) = delete;
  SimBlock& operator=(const SimBlock&) = delete;

  std::byte* data() const { return data_; }

 private:
  std::string name_;
  std::byte* data_ = nullptr;
  std::intptr_t handle_ = -1;
};

}  // namespace pistaro::sim
