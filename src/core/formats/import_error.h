#pragma once

#include <stdexcept>

namespace pistaro {

// A file that cannot become a lap: its message is the Portuguese text the user is shown.
class ImportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace pistaro
