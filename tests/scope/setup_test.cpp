// Setup files: every setting round-trips, a refused file changes nothing, opening sends once.
#include "scope/setup.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "fixtures/temp_dir.hpp"
#include "scope/scope.hpp"
#include "scope_fixture.hpp"

namespace fs = std::filesystem;

namespace {

/// A setup whose every field differs from the initial settings.
Setup unusual() {
    Setup s;
    // Three pins, although the per-channel lists below have four entries whatever the number of
    // pins. The values also have to be ones the decoder accepts, because the refusal cases start
    // from this setup and spoil one thing at a time.
    s.pins = {3, 7, 15};
    s.vdiv = {0.002, 0.5, 2, 10};
    s.offset = {-1.5, 0.25, 2, -4};
    s.ac = {true, false, true, false};
    s.tdiv = 0.02;
    // An index into pins, not a pin number: 2 is the last of the three, here A15. Removing a pin
    // above would make this setup invalid.
    s.trigCh = 2;
    s.trigRising = false;
    s.trigLevel = 1.234;
    s.trigMode = "N";
    s.average = 16;
    s.xy = true;
    s.cursors = true;
    s.curT = {1.5, 8.25};
    s.curV = {0.5, 7.5};
    s.genOn = true;
    s.genShape = "W";
    s.genFreq = 123.456;
    s.genAmp = 0.33;
    s.genOffset = 0.61;
    s.sqOn = true;
    s.sqFreq = 440;
    s.sqDuty = 0.25;
    s.ampRs = 4700;
    s.ampRL1 = 8200;
    s.ampRL2 = 47;
    return s;
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so a caller can open it at once. An existing file is truncated, and binary mode keeps line
// ends as given.
void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

}  // namespace

TEST(SetupFile, EverySettingRoundTripsThroughAFile) {
    TempDir dir;
    const fs::path file = dir.path / "bench.json";
    ScopeRig a;
    a.s().applySetup(unusual());
    // Checked before saving, so that a field lost by applySetup is not mistaken for one lost in
    // the file.
    ASSERT_EQ(a.s().setup(), unusual()) << "applying a setup takes every field";
    ASSERT_TRUE(a.s().saveSetup(file.string()));
    EXPECT_EQ(a.s().note(), "Saved setup bench.json");

    // A second rig begins with the initial settings, from which every field of unusual() differs,
    // so a match can come only from the file.
    ScopeRig b;
    ASSERT_TRUE(b.s().openSetup(file.string()));
    EXPECT_EQ(b.s().setup(), unusual());
    EXPECT_EQ(b.s().note(), "Opened setup bench.json");
    // The calibration is the machine's, not the setup's.
    EXPECT_EQ(b.s().cal(), ScopeRig().s().cal());
}

TEST(SetupFile, OpeningSendsTheWholeConfigurationOnce) {
    TempDir dir;
    const fs::path file = dir.path / "s.json";
    write(file, SetupCodec::encode(unusual()));

    ScopeRig want;
    want.s().applySetup(unusual());
    // Discards what applying the setup sent, leaving only the lines of the one sendAll() below to
    // compare with.
    want.lines();
    want.s().sendAll();
    const std::vector<std::string> once = want.lines();

    ScopeRig r;
    ASSERT_TRUE(r.s().openSetup(file.string()));
    // Comparing the whole list catches a second send as well as a line sent separately for a
    // single setting.
    EXPECT_EQ(r.lines(), once);
    EXPECT_EQ(once.front(), "MODE S");
    EXPECT_EQ(once.at(1), "CH 3,7,15");
}

TEST(SetupFile, UnknownMembersAreIgnoredAndTheTimebaseSnapsToTheList) {
    nlohmann::json j = nlohmann::json::parse(SetupCodec::encode(unusual()));
    // The nested braces build a JSON object, {"nested": true}, so the unknown member is not even a
    // plain value.
    j["futureSetting"] = {{"nested", true}};
    // Parses to a double slightly above 0.02. Setup's comparison with unusual() below holds only
    // if decoding replaces it with the listed timebase.
    j["tdiv"] = 0.020000000000000004;  // a hand-written or rounded 20 ms
    const SetupRead r = SetupCodec::decode(j.dump());
    ASSERT_TRUE(r.setup) << r.problem;
    EXPECT_EQ(*r.setup, unusual());
}

TEST(SetupFile, RefusalsNameTheProblemAndChangeNothing) {
    const std::string good = SetupCodec::encode(unusual());
    // Parses a new copy of the good text for each case, so that exactly one edit separates it from
    // a file that opens and the problem named must come from that edit.
    const auto edited = [&](const std::function<void(nlohmann::json&)>& edit) {
        nlohmann::json j = nlohmann::json::parse(good);
        edit(j);
        return j.dump();
    };
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", "not a setup file (no JSON object)"},
        {"{\"format\": \"Tavrel setup\", ", "not a setup file (no JSON object)"},
        {"[1, 2]", "not a setup file (no JSON object)"},
        {"{\"kind\": 1}", "not a Tavrel setup file"},
        {edited([](auto& j) { j.erase("version"); }), "the setup has no valid version"},
        {edited([](auto& j) { j["version"] = "1"; }), "the setup has no valid version"},
        {edited([](auto& j) { j["version"] = 2; }), "setup version 2 is newer than this program reads (1)"},
        {edited([](auto& j) { j.erase("sqDuty"); }), "\"sqDuty\" is missing"},
        {edited([](auto& j) { j["pins"] = nlohmann::json::array(); }),
         "\"pins\" is not a list of 1 to 4 pin numbers 0 to 15"},
        {edited([](auto& j) {
             // Five different pins, one more than the limit, so neither a duplicate nor a pin
             // number can be the cause.
             j["pins"] = {0, 1, 2, 3, 4};
         }),
         "\"pins\" is not a list of 1 to 4 pin numbers 0 to 15"},
        {edited([](auto& j) {
             j["pins"] = {0, 16};
         }),
         "\"pins\" is not a list of 1 to 4 pin numbers 0 to 15"},
        {edited([](auto& j) {
             // The message names the repeated pin itself, 3 as A3, not its place in the list.
             j["pins"] = {3, 7, 3};
         }),
         "\"pins\" names A3 twice"},
        {edited([](auto& j) {
             // Entries are counted from 1 in the messages: the 0 at index 1 is reported as entry
             // 2.
             j["vdiv"] = {1, 0, 1, 1};
         }),
         "\"vdiv\" entry 2 (0) is not one of the volts-per-division steps"},
        // Off the ladder the axis labels turn into strings of zeros; the panel offers 1-2-5 steps only.
        {edited([](auto& j) {
             j["vdiv"] = {1, 1, 1e-300, 1};
         }),
         "\"vdiv\" entry 3 (1e-300) is not one of the volts-per-division steps"},
        {edited([](auto& j) {
             // Lies between the steps 0.002 and 0.005, so a check of the smallest and largest
             // value alone would let it through.
             j["vdiv"] = {0.0037, 1, 1, 1};
         }),
         "\"vdiv\" entry 1 (0.0037) is not one of the volts-per-division steps"},
        {edited([](auto& j) {
             // 20 would be the next 1-2-5 step after 10, but the list ends at 10, which the edge
             // test below opens.
             j["vdiv"] = {1, 1, 1, 20};
         }),
         "\"vdiv\" entry 4 (20) is not one of the volts-per-division steps"},
        {edited([](auto& j) {
             j["vdiv"] = {1, "2", 1, 1};
         }),
         "\"vdiv\" entry 2 is not a number"},
        {edited([](auto& j) {
             j["offset"] = {0, 999999, 0, 0};
         }),
         "\"offset\" entry 2 (999999) is out of range"},
        {edited([](auto& j) {
             // Just past the limit: -10 itself opens in the edge test below.
             j["offset"] = {0, 0, 0, -10.5};
         }),
         "\"offset\" entry 4 (-10.5) is out of range"},
        {edited([](auto& j) {
             // Three entries would match the three pins, yet are refused: the list has one entry
             // for each of four channels, used or not.
             j["vdiv"] = {1, 1, 1};
         }),
         "\"vdiv\" is not a list of 4 numbers"},
        {edited([](auto& j) {
             // A number does not pass for a boolean, even 1.
             j["ac"] = {true, 1, false, false};
         }),
         "\"ac\" is not a list of 4 true/false values"},
        {edited([](auto& j) { j["tdiv"] = 0.0007; }), "\"tdiv\" 0.0007 is not one of the timebases"},
        {edited([](auto& j) { j["tdiv"] = "1 ms"; }), "\"tdiv\" is not a number"},
        {edited([](auto& j) { j["trigCh"] = 3; }), "\"trigCh\" 3 is out of range (0 to 2)"},
        {edited([](auto& j) { j["trigCh"] = 1.5; }), "\"trigCh\" is not a whole number"},
        {edited([](auto& j) { j["trigLevel"] = 6; }), "\"trigLevel\" 6 is out of range (0 to 5.5)"},
        {edited([](auto& j) { j["trigMode"] = "X"; }), "\"trigMode\" \"X\" is not one of A, N, S"},
        {edited([](auto& j) { j["average"] = 17; }), "\"average\" 17 is not one of 1, 4, 16"},
        {edited([](auto& j) { j["average"] = 3; }), "\"average\" 3 is not one of 1, 4, 16"},
        {edited([](auto& j) { j["average"] = 0; }), "\"average\" 0 is not one of 1, 4, 16"},
        {edited([](auto& j) { j["xy"] = 1; }), "\"xy\" is not true or false"},
        {edited([](auto& j) {
             j["curT"] = {0, 11};
         }),
         "\"curT\" entry 2 (11) is out of range"},
        {edited([](auto& j) {
             j["curV"] = {-1, 2};
         }),
         "\"curV\" entry 1 (-1) is out of range"},
        {edited([](auto& j) { j["genShape"] = "Q"; }), "\"genShape\" \"Q\" is not one of S, T, W"},
        {edited([](auto& j) { j["genFreq"] = 0; }), "\"genFreq\" 0 is out of range (above 0, at most 8000000)"},
        {edited([](auto& j) { j["genAmp"] = 1.5; }), "\"genAmp\" 1.5 is out of range (0 to 1)"},
        {edited([](auto& j) { j["sqFreq"] = 9e6; }), "\"sqFreq\" 9000000 is out of range (above 0, at most 8000000)"},
        {edited([](auto& j) { j["ampRL2"] = -220; }), "\"ampRL2\" -220 is out of range (above 0, below 1000000000000)"},
        {edited([](auto& j) { j["ampRs"] = 1e12; }),
         "\"ampRs\" 1000000000000 is out of range (above 0, below 1000000000000)"},
    };
    TempDir dir;
    const fs::path file = dir.path / "bad.json";
    for (const auto& [text, problem] : cases) {
        EXPECT_EQ(SetupCodec::decode(text).problem, problem) << text;
        ScopeRig r;
        // The :: is needed because a TEST body is a member of a class derived from testing::Test,
        // which declares a member named Setup that hides the type.
        const ::Setup before = r.s().setup();
        write(file, text);
        // The same text goes through the Scope as well, in a fresh rig, so that the note, the sent
        // lines and the remembered file belong to this case alone.
        EXPECT_FALSE(r.s().openSetup(file.string()));
        EXPECT_EQ(r.s().note(), "Could not open setup bad.json: " + problem);
        EXPECT_EQ(r.s().setup(), before) << "nothing half-applied: " << problem;
        EXPECT_TRUE(r.lines().empty()) << problem;
        EXPECT_EQ(r.s().lastSetup(), std::nullopt) << "a refused file is not remembered";
    }

    ScopeRig r;
    EXPECT_FALSE(r.s().openSetup((dir.path / "missing.json").string()));
    EXPECT_EQ(r.s().note(), "Could not open setup missing.json: No such file or directory");
    // The parent folder does not exist, and saving does not create it.
    EXPECT_FALSE(r.s().saveSetup((dir.path / "no folder" / "x.json").string()));
    EXPECT_EQ(r.s().note(), "Could not save setup x.json: No such file or directory");
}

TEST(SetupFile, TheLastFileIsRememberedButNeverOpenedAtStart) {
    TempDir dir;
    const fs::path file = dir.path / "kept.json";
    ScopeRig r;
    // Makes the saved file differ from the initial settings; otherwise a start that opened it
    // would look the same as one that did not.
    r.s().applySetup(unusual());
    ASSERT_TRUE(r.s().saveSetup(file.string()));
    EXPECT_EQ(r.s().lastSetup(), file.string());

    r.make();  // the next start, same preferences
    EXPECT_EQ(r.s().lastSetup(), file.string());
    EXPECT_EQ(r.s().pins(), (std::vector<int>{0, 1})) << "starts with the initial settings";
    EXPECT_EQ(r.s().tdiv(), 0.0005);
}

TEST(SetupFile, TheEdgesOfThePanelsRangesOpen) {
    ::Setup edge = unusual();
    // 0.001 and 10 are valid steps at the far ends, and the order is mixed because channels need
    // not be sorted by scale.
    edge.vdiv = {0.001, 10, 0.005, 2};
    edge.offset = {-10, 10, 0, -10};
    edge.average = 4;
    // Four pins, the most allowed, with both 0 and 15 and out of order; the comparison at the end
    // also requires that order to survive.
    edge.pins = {15, 0, 14, 1};
    // Valid only because there are four pins now; with the three of unusual() the same 3 is
    // refused as out of range (0 to 2).
    edge.trigCh = 3;
    const SetupRead r = SetupCodec::decode(SetupCodec::encode(edge));
    ASSERT_TRUE(r.setup) << r.problem;
    EXPECT_EQ(*r.setup, edge);
}
