#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sorv::cli {

// Where the command line speaks: the system's texts on stdout, notes and
// errors and the progress bar on stderr. In JSON mode stdout carries only
// the JSON document, exactly one per run of the program.
class Console {
  public:
    Console() = default;
    void Configure(bool quiet, bool verbose, bool json);

    // A text of the system's own, printed as it stands (line ends made the
    // platform's). A text without line end is held until its line is whole.
    void Text(std::wstring_view text);
    // Extra detail, only with --verbose.
    void Detail(std::wstring_view text);
    // A run's error line and verdict: on stdout, or on stderr when quiet.
    void Verdict(std::wstring_view text);
    // Quiet drops warnings unless one must always be seen (a lost record).
    void Warning(const std::string& text, bool evenWhenQuiet = false);
    // A pointer for after an error (where the log is), on stderr whatever
    // the options.
    void Note(const std::string& text);
    // Errors are printed whatever the options; the last one is kept.
    void Error(const std::string& text);
    // The verb's document; only the first one is printed.
    void Json(const std::string& document);

    // Progress of a transfer; drawn only on a terminal.
    void Progress(uint32_t sent, uint32_t total, double elapsedSeconds);
    // A link check's prediction for the time left, until the rate is seen.
    void PredictSecondsPerByte(double seconds) { predictedPerByte_ = seconds; }
    void EndProgress();
    // A station's progress, a line per chip redrawn in place; drawn only on
    // a terminal (Terminal()), and left standing when the station ends.
    void StationLines(const std::vector<std::string>& lines);
    bool Terminal() const { return terminal_ && !quiet_ && !json_; }
    // The terminal's width in columns; lines drawn in place are cut to fit.
    size_t Columns() const;

    // Something written to stdout past the console (an event stream) was lost.
    void StdoutFailed() { outputFailed_ = true; }
    // The exit status to use: a JSON document stands for every outcome, so
    // one naming the error is printed if the verb printed none; and a verb
    // that succeeded but could not write its output fails with 5.
    // A held part line is printed first, so no text is lost.
    int Finish(int exitCode, const std::string& verb);

  private:
    void ClearBar();
    void Write(std::string_view utf8);

    bool quiet_ = false;
    bool verbose_ = false;
    bool json_ = false;
    bool jsonDone_ = false;
    bool outputFailed_ = false;
    bool barShown_ = false;
    size_t stationLines_ = 0;
    bool terminal_ = false;
    std::string lastError_;
    std::wstring pending_;
    uint32_t firstBytes_ = 0;
    double predictedPerByte_ = 0;
    double firstByteAt_ = 0;
};

}  // namespace sorv::cli
