#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/maker_oui.h"
#include "images/sample_images.h"
#include "tests/support/sim_bench.h"
#include "tests/support/temp_dir.h"

namespace sorv::test {

// Sample images for a whole run: a 6 KB driver and a F/W image of about
// 586 KB (17 full windows and a part).
inline const std::vector<uint8_t>& SampleDriver() {
    static const auto d = MakeSampleDriver({});
    return d;
}
inline const std::vector<uint8_t>& SampleFw() {
    static const auto f = MakeSampleFw({.version = 0x02010700, .segments = {300000, 300000}});
    return f;
}
inline uint32_t DriverPayload() {
    return 2 + 6 + 6000;
}
inline uint32_t FwPayload() {
    return 2 + 12 + 600000;
}

// Loads the sample images into an engine, the driver only when asked.
inline void LoadSampleImages(IspEngine& engine, bool withDriver = true) {
    if (withDriver) {
        engine.LoadIspDriverImage(SampleDriver().data(),
                                  static_cast<uint32_t>(SampleDriver().size()));
    }
    FwImageInfo info;
    engine.LoadFwImage(SampleFw().data(), static_cast<uint32_t>(SampleFw().size()), info);
}

// The sample images and a Config.ini naming them, with settingsLines added
// to its [Firmware Update] section: what the dialog program finds beside it.
inline void WriteDialogSetup(const TempDir& dir, const std::string& settingsLines) {
    dir.Write(L"SorvISP_driver.bin", {SampleDriver().begin(), SampleDriver().end()});
    dir.Write(L"SorvISP_fw.bin", {SampleFw().begin(), SampleFw().end()});
    dir.Write(L"Config.ini",
              "[Firmware Update]\r\nDriverFilePath=SorvISP_driver.bin\r\n"
              "FWFilePath=SorvISP_fw.bin\r\n" +
                  settingsLines);
}

// A whole update on the port a scan chose, the backend handed over to the
// engine as the dialog does.
inline bool UpdateOnScannedPort(GfxLib& gfx, IspEngine& engine, Clock& clock) {
    gfx.Uninit();
    engine.clock = &clock;
    engine.gfx = &gfx;
    LoadSampleImages(engine);
    EXPECT_EQ(gfx.Init(), GFX_OK);
    return engine.RunIsp();
}

// A bench with both images loaded and plain messages.
struct RunBench : SimBench {
    explicit RunBench(sim::ChipConfig config = {}, sim::Faults faults = {}, bool withDriver = true)
        : SimBench(config, std::move(faults)) {
        engine.printTimeStamp = false;
        LoadSampleImages(engine, withDriver);
    }
};

}  // namespace sorv::test
