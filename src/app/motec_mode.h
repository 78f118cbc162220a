#pragma once

#include <filesystem>
#include <ostream>
#include <string>

namespace pistaro {

// `pistaro --export-motec LAP [--out DIR]`: writes the library lap's <name>.ld and <name>.ldx
// into `out_dir` (UTF-8; empty for the current folder), each whole or not at all, and prints
// their paths. Gives 0, or 1 with a line on `err` for an unknown lap, a lap that cannot be
// exported, a folder that is not there or a write that failed.
int run_export_motec(const std::filesystem::path& library_root, const std::string& lap_id,
                     const std::string& out_dir, std::ostream& out, std::ostream& err);

}  // namespace pistaro
