#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sorv::cli {

// Where the command line speaks: the system's texts on stdout, notes and
// errors and the progress bar on stderr. In JSON mode stdout carries only
// the JSON document.
class Console {
  public:
    Console(bool quiet, bool verbose, bool json);

    // A text of the system's own, printed as it stands (line ends made the
    // platform's). A text without line end is held until its line is whole.
    void Text(std::wstring_view text);
    // Extra detail, only with --verbose.
    void Detail(std::wstring_view text);
    void Warning(const std::string& text);
    void Error(const std::string& text);
    void Json(const std::string& document);

    // Progress of a transfer; drawn only on a terminal.
    void Progress(uint32_t sent, uint32_t total, double elapsedSeconds);
    void EndProgress();

    bool JsonMode() const { return json_; }

  private:
    void ClearBar();
    void Write(std::string_view utf8);

    bool quiet_;
    bool verbose_;
    bool json_;
    bool barShown_ = false;
    bool terminal_;
    std::wstring pending_;
    uint32_t firstBytes_ = 0;
    double firstByteAt_ = 0;
};

}  // namespace sorv::cli
