// The commands against the real models on fake ports: what a line does to the settings, what it
// answers, what goes into the error queue, and how an answer waits for an operation.
#include "remote/remote_control.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

#include "dmm/dmm_state.hpp"
#include "fixtures/scope_seam.hpp"
#include "scope/analyser.hpp"
#include "scope/board_signal.hpp"
#include "scope/readout.hpp"
#include "scope/scope_fixture.hpp"
#include "scope/sweep.hpp"

namespace {

// The members are declared in the order they depend on each other: `s` refers into `rig`, and
// `control` takes both. One `session` serves a whole test, so queued errors and a waiting line
// carry over from one `ask` to the next, while gtest builds a new rig for each test.
struct RemoteRig : ::testing::Test {
    ScopeRig rig;
    Scope& s = rig.s();
    RemoteControl control{s, *rig.dmm, RemoteIdentity{"Tavrel", "Tavrel", "2.0"}};
    RemoteSession session;

    RemoteRig() {
        ScopeSeam::needAutoset(s) = false;
        s.firmware.set("2.3");
    }
    /// The reply to a line, without its terminator; "<waits>" while the line waits.
    std::string ask(const std::string& line) {
        // No value means the line is still waiting, and the test must then call
        // `control.resume(session)` for the answer. An empty string means that the line finished
        // without anything to report.
        const auto r = control.execute(session, line);
        if (!r) return "<waits>";
        return r->empty() ? std::string() : r->substr(0, r->size() - 1);
    }
    // Each call takes the oldest entry out of the queue, so a second call tells whether there was
    // another error behind it.
    std::string error() { return ask(":SYST:ERR?"); }
    /// Ten periods of a 1 kHz sine of 1 V amplitude around 2.5 V on CH1, a 0.5 V DC level on CH2.
    void feedSines(int frames = Readout::framesMeasured) {
        for (int i = 0; i < frames; ++i)
            ingestFrame(s, boardFrame({0, 1}, 150, 15000, [](int slot, double t) {
                            // 150 samples at 15000 a second last 10 ms, which is ten periods of 1
                            // kHz. Slot 0 is CH1, and the other slot stays flat.
                            return slot == 0 ? 2.5 + std::sin(2 * std::numbers::pi * 1000 * t) : 0.5;
                        }));
        s.readout->update();
    }
};

TEST_F(RemoteRig, IdentityNamesTheProgramItsVersionAndTheFirmware) {
    EXPECT_EQ(ask("*IDN?"), "Tavrel,Tavrel,0,2.0 firmware 2.3");
    s.firmware.set("");
    EXPECT_EQ(ask("*idn?"), "Tavrel,Tavrel,0,2.0 firmware none");
}

TEST_F(RemoteRig, SettingsGoThroughTheModelAndQueriesReadIt) {
    rig.lines();
    // A part without a leading colon continues under the previous header, so OFFS, PIN and COUP
    // all belong to CHAN2. The model counts channels from zero, hence index 1 in the checks below.
    EXPECT_EQ(ask(":TIM:SCAL 1ms;:CHAN2:SCAL 0.5;OFFS -1.5;PIN A3;COUP AC"), "");
    EXPECT_EQ(s.tdiv(), 0.001);
    EXPECT_EQ(s.vdiv()[1], 0.5);
    EXPECT_EQ(s.offset()[1], -1.5);
    EXPECT_EQ(s.pins(), (std::vector<int>{0, 3}));
    EXPECT_TRUE(s.ac()[1]);
    EXPECT_FALSE(rig.lines().empty()) << "the timebase and the pin reach the board, as from the panel";
    // What the window writes is what the next query reads.
    s.vdiv.update([](auto& a) { a[0] = 2; });
    s.trigMode.set("N");
    EXPECT_EQ(ask(":CHANNEL1:SCALE?;:TIMEBASE:SCALE?;:TRIG:MODE?;:CHAN2:PIN?"), "2;0.001;NORM;3");
    // Off-ladder values take the nearest step of the ladder the window offers.
    EXPECT_EQ(ask(":TIM:SCAL 0.0011;SCAL?"), "0.001");
    EXPECT_EQ(error(), "0,\"No error\"");
}

TEST_F(RemoteRig, TheErrorQueueHoldsStandardNumbers) {
    struct Case {
        const char* line;
        int code;
    };
    // The pairs that look alike differ on purpose: CHAN5 does not exist, which is a bad suffix
    // (-114), while CHAN3 exists but is off, which is a settings conflict (-221). Likewise 1000 is
    // a number out of range (-222), and SOMETIMES is a word the command does not know (-224).
    const Case cases[] = {
        {":FOO:BAR", -113},      {":TIM:SCAL", -109},       {":TIM:SCAL 1,2", -108},        {":TIM:SCAL abc", -104},
        {":TIM:SCAL 1 V", -131}, {":TIM:SCAL 1000", -222},  {":TRIG:MODE SOMETIMES", -224}, {":CHAN5:SCAL 1", -114},
        {":CHAN3:SCAL 1", -221}, {":MEAS:FREQ? CH9", -224}, {":ME$S:FREQ?", -101},          {":OUTP3 ON", -114},
    };
    for (const Case& c : cases) {
        ask(c.line);
        const std::string e = error();
        EXPECT_EQ(e.substr(0, e.find(',')), std::to_string(c.code)) << c.line << " -> " << e;
        // Each faulty line must leave exactly one error; a leftover would also shift the codes
        // read for the cases after it.
        EXPECT_EQ(error(), "0,\"No error\"") << c.line;
    }
    // An error stops nothing: the next command of the same line still runs.
    EXPECT_EQ(ask(":FOO;*IDN?"), "Tavrel,Tavrel,0,2.0 firmware 2.3");
    EXPECT_EQ(ask(":SYST:ERR:COUN?"), "1");
    EXPECT_EQ(ask("*CLS;:SYST:ERR?"), "0,\"No error\"");
}

TEST_F(RemoteRig, SingleIsRefusedWhileTheScreenRolls) {
    ask(":TIM:SCAL 1");
    // Without streaming the refusal below would prove nothing, so the test stops here if 1 s a
    // division does not roll.
    ASSERT_TRUE(s.streaming());
    ask(":SING");
    EXPECT_EQ(error().substr(0, 4), "-221");
    EXPECT_NE(s.trigMode(), "S");
    ask(":TIM:SCAL 0.001");
    ask(":SING");
    EXPECT_EQ(error(), "0,\"No error\"");
    EXPECT_EQ(s.trigMode(), "S");
}

TEST_F(RemoteRig, AFullQueueEndsInQueueOverflow) {
    // Five errors too many: the oldest ones stay, the count stops at the capacity, and the last
    // place holds -350 instead of a -113.
    for (std::size_t i = 0; i < RemoteSession::errorCapacity + 5; ++i) ask(":FOO");
    EXPECT_EQ(session.errorCount(), RemoteSession::errorCapacity);
    for (std::size_t i = 0; i + 1 < RemoteSession::errorCapacity; ++i) EXPECT_EQ(error().substr(0, 4), "-113");
    EXPECT_EQ(error(), "-350,\"Queue overflow\"");
    EXPECT_EQ(error(), "0,\"No error\"");
}

TEST_F(RemoteRig, MeasurementsAreTheTablesFiguresAndDashesAreNotANumber) {
    EXPECT_EQ(ask(":MEAS:FREQ? CH1"), "9.91E37") << "no frame yet";
    feedSines();
    const double f = std::stod(ask(":MEAS:FREQ? CH1"));
    EXPECT_NEAR(f, 1000, 1) << "ten whole periods fit to far better than a tenth of a percent";
    const Stats st = *s.readout->stats()[0];
    // Compared exactly, not within a tolerance: the reply must carry enough digits to read back as
    // the same double.
    EXPECT_EQ(std::stod(ask(":MEAS:VPP? CH1")), st.max - st.min);
    EXPECT_EQ(std::stod(ask(":MEAS:VAV?")), st.mean) << "CH1 when no channel is named";
    EXPECT_EQ(std::stod(ask(":MEASURE:VRMS? CHANNEL1")), st.rms);
    EXPECT_EQ(ask(":MEAS:FREQ? CH2"), "9.91E37") << "a flat line has no frequency: the table's dash";
    EXPECT_EQ(ask(":MEAS:VPP? CH3"), "9.91E37") << "a channel that is off";
    EXPECT_EQ(error(), "0,\"No error\"");
}

TEST_F(RemoteRig, WaveformsAreTheFramesCalibratedVolts) {
    // With no frame the answer is still a well-formed block: one length digit, which is 0, and no
    // data. The reason goes into the error queue.
    EXPECT_EQ(ask(":WAV:DATA?"), "#10");
    EXPECT_EQ(error().substr(0, 4), "-230");
    feedSines(1);
    const Trace tr = s.trace(*s.frame, 0);
    const std::string block = ask(":WAV:SOUR CH1;FORM REAL;DATA?");
    // "#" then the digit count, the byte count, and four little-endian bytes a point.
    ASSERT_GE(block.size(), 2u);
    // For 150 points the data is 600 bytes, so the block starts with "#3600": three digits, then
    // the count 600, and 2 + 3 + 600 = 605 bytes in all.
    const int digits = block[1] - '0';
    const std::size_t count = std::stoul(block.substr(2, static_cast<std::size_t>(digits)));
    ASSERT_EQ(count, tr.v.size() * 4);
    ASSERT_EQ(block.size(), 2 + static_cast<std::size_t>(digits) + count);
    for (std::size_t i = 0; i < tr.v.size(); ++i) {
        // The value is built by shifts, so the check does not depend on the byte order of the
        // machine. The cast to unsigned char keeps bytes from 0x80 up from being sign-extended
        // over the higher ones.
        std::uint32_t u = 0;
        for (int b = 0; b < 4; ++b)
            u |= std::uint32_t(static_cast<unsigned char>(block[2 + digits + 4 * i + b])) << (8 * b);
        float v = 0;
        std::memcpy(&v, &u, 4);
        EXPECT_EQ(v, static_cast<float>(tr.v[i])) << i;
    }
    const std::string ascii = ask(":WAV:FORM ASC;DATA?");
    EXPECT_EQ(std::stod(ascii.substr(0, ascii.find(','))), tr.v[0]);
    EXPECT_EQ(static_cast<std::size_t>(std::count(ascii.begin(), ascii.end(), ',')) + 1, tr.v.size());
    const std::string pre = ask(":WAV:PRE?");
    // The search starts at index 4, past the comma after "ASC", so the cut comes after the second
    // field, the number of points.
    EXPECT_EQ(pre.substr(0, pre.find(',', 4)), "ASC,150");
    EXPECT_EQ(ask(":WAV:SOUR CH3;DATA?"), "9.91E37");
    EXPECT_EQ(error().substr(0, 4), "-230");
}

TEST_F(RemoteRig, OutputsAsTheGeneratorPanelShowsThem) {
    EXPECT_EQ(ask(":SOUR:FREQ 2 kHz;VOLT 2.5;VOLT:OFFS 1.25;:SOUR:FUNC TRI;:OUTP ON"), "");
    EXPECT_EQ(s.genFreq(), 2000);
    // 2.5 V of 5 V is 0.5, and the offset of 1.25 V is 0.25 in the same way.
    EXPECT_DOUBLE_EQ(s.genAmp(), 0.5) << "the panel's amplitude is a share of the 5 V swing";
    EXPECT_DOUBLE_EQ(s.genOffset(), 0.25);
    EXPECT_EQ(s.genShape(), "T");
    EXPECT_TRUE(s.genOn());
    EXPECT_EQ(ask(":SOUR2:FREQ 50;DCYC 25;:OUTP2 ON"), "");
    EXPECT_EQ(s.sqFreq(), 50);
    // The duty cycle is given in percent and kept as a fraction: 25 becomes 0.25.
    EXPECT_DOUBLE_EQ(s.sqDuty(), 0.25);
    EXPECT_TRUE(s.sqOn());
    s.genShape.set("W");
    EXPECT_EQ(ask(":SOUR1:FUNC?;:OUTP?;:OUTP2:STAT?"), "RAMP;1;1");
    ask(":SOUR:FREQ 0");
    EXPECT_EQ(error().substr(0, 4), "-222");
    // The refused value leaves the earlier 2 kHz in place.
    EXPECT_EQ(s.genFreq(), 2000);
}

TEST_F(RemoteRig, ScreensSwitchAsFromThePicker) {
    EXPECT_EQ(ask(":DISP:SCRE DMM;SCRE?"), "DMM");
    EXPECT_EQ(s.view(), 1);
    s.view.set(3);
    EXPECT_EQ(ask(":DISPLAY:SCREEN?"), "SPEC");
    EXPECT_EQ(ask(":DISP:SCRE OSC;SCRE?"), "OSC");
}

TEST_F(RemoteRig, OpcWaitsForTheSweepAndTheRestOfTheLineWithIt) {
    s.port.set("/dev/ttyACM0");  // a sweep needs a board
    s.view.set(2);
    ask(":BODE:STAR 100;STOP 1000;STEP 3;RUN");
    ASSERT_TRUE(s.sweeper->active());
    EXPECT_EQ(ask("*OPC?;:BODE:STAT?"), "<waits>");
    EXPECT_TRUE(session.waiting());
    EXPECT_FALSE(control.resume(session));
    s.sweeper->stop();
    // Both answers come together, and the 0 for the state shows that the second query ran only
    // after the sweep had stopped.
    EXPECT_EQ(control.resume(session), "1;0\n");
    EXPECT_FALSE(session.waiting());
    EXPECT_EQ(ask("*OPC?"), "1") << "nothing runs: at once";
}

TEST_F(RemoteRig, OpcWaitsForTheAutosetsPasses) {
    feedSines(1);
    EXPECT_EQ(ask(":AUT;*OPC?"), "<waits>");
    int frames = 0;
    // The limit of 20 frames turns an autoset that never ends into a failed check below instead of
    // an endless loop.
    while (session.waiting() && frames < 20) {
        feedSines(1);
        ++frames;
        if (const auto r = control.resume(session)) {
            EXPECT_EQ(*r, "1\n");
        }
    }
    EXPECT_FALSE(session.waiting());
    EXPECT_FALSE(s.autosetRunning());
    EXPECT_GE(frames, 3) << "a few passes, each on a frame taken with the last one's settings";
    s.running.set(false);
    s.autoset();
    s.running.set(false);  // held: no frame will come
    EXPECT_EQ(ask("*OPC?"), "<waits>");
    // The clock is a fake one, so the timeout passes without any real waiting.
    rig.ports.clock.advance(RemoteControl::autosetTimeout + 0.1);
    EXPECT_EQ(control.resume(session), "1\n") << "an autoset that cannot finish does not hold the client for ever";
}

TEST_F(RemoteRig, DmmReadWaitsForTheFirstReadingOfAFunction) {
    ask(":DMM:READ?");
    EXPECT_EQ(error().substr(0, 4), "-221") << "the multimeter reads on its screen only";
    ask(":DISP:SCRE DMM;:DMM:FUNC VOLT:DC");
    EXPECT_EQ(rig.dmm->mode(), DmmMode::vdc);
    EXPECT_EQ(ask(":DMM:READ?"), "<waits>");
    rig.dmm->show(1.234, "V", "");
    EXPECT_EQ(control.resume(session), "1.234\n");
    EXPECT_EQ(ask(":DMM:FUNC RES;FUNC?"), "RES");
    // The 1.234 read in volts must not answer for the new function, so the query waits again.
    EXPECT_EQ(ask(":DMM:READ?"), "<waits>");
    rig.ports.clock.advance(RemoteControl::readTimeout + 0.1);
    EXPECT_EQ(control.resume(session), "9.91E37\n") << "no reading came: not a number";
}

}  // namespace
