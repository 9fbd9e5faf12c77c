#pragma once

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/log_file.h"
#include "app/settings.h"
#include "cli/console.h"
#include "cli/sim_options.h"
#include "engine/isp_engine.h"
#include "gfx/adapter_selection.h"
#include "gfx/sim/gfx_lib_sim.h"
#include "gfx/tracing_gfx.h"
#include "platform/virtual_clock.h"
#include "sim/chip_model.h"

namespace sorv::cli {

// Options every verb shares.
struct CommonOptions {
    std::string config;
    std::string vendor;
    std::string sim;
    std::string trace;
    std::string log;
    bool quiet = false;
    bool verbose = false;
    bool json = false;
};

// A path given on the command line, as the program's wide text.
std::wstring ArgPath(const std::string& arg);
std::string Narrow(const std::wstring& text);
// A system text up to its first line end, for one-line errors.
std::wstring FirstLine(const std::wstring& text);

// What a verb works with: settings, log, clock, the backends and the engine.
class Context {
  public:
    explicit Context(const CommonOptions& options);

    // Settings and log file; false (with the error said) on a bad --config.
    bool Start();
    // Picks the backend and scans for the chip; the report goes to the log.
    AdapterResult SelectAdapter(std::wstring& report);
    // Writes the trace file's remaining lines; false if it could not be written.
    bool FinishTrace();

    const CommonOptions& options;
    Console console;
    Settings settings;
    IspEngine engine;
    std::unique_ptr<LogFile> log;
    Clock* clock = nullptr;
    GfxLib* active = nullptr;  // the backend the selection left, traced if asked
    uint32_t port = 0;

  private:
    bool SetUpBackends();

    SimSetup simSetup_;
    bool useSim_ = false;
    std::optional<GfxVendor> selector_;
    VirtualClock virtualClock_{RealClock().LocalNow()};
    std::unique_ptr<sim::ChipModel> chip_;
    std::unique_ptr<GfxLibSim> simGfx_;
    std::vector<GfxCandidate> candidates_;
    std::unique_ptr<TracingGfx> tracer_;
    std::ofstream traceFile_;
};

}  // namespace sorv::cli
