// The command table: every header the instrument knows, and what it does through the models.
// Settings go through the same properties and operations as the window's panels.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "dmm/dmm_state.hpp"
#include "dmm/screens.hpp"
#include "protocol/commands.hpp"
#include "remote/remote_context.hpp"
#include "remote/remote_control.hpp"
#include "scope/analyser.hpp"
#include "scope/readout.hpp"
#include "scope/scope.hpp"
#include "scope/sweep.hpp"

namespace {

using Ctx = RemoteControl::Context;
using Entry = RemoteControl::Entry;

/// The ladder value nearest to v on a log scale; the window offers only ladder values.
double nearest(const std::vector<double>& ladder, double v) {
    // Distance is the absolute log of the ratio, so a value is judged by factor and not by
    // difference. With rungs 1, 2 and 5, v = 3 gives 0.41 to 2 and 0.51 to 5, so 2 wins. The
    // strict comparison keeps the earlier rung on a tie. The ladder must not be empty and v must
    // be above zero; the callers pass half the lowest rung as the lower bound.
    double best = ladder.front();
    for (double x : ladder)
        if (std::fabs(std::log(x / v)) < std::fabs(std::log(best / v))) best = x;
    return best;
}

// The channels that are on form an unbroken run from slot 0, one per entry in pins. With two pins,
// slots 0 and 1 are on and slot 2 is off. Code that indexes pins by slot relies on this test
// first.
bool channelOn(const Scope& s, int slot) { return slot >= 0 && slot < static_cast<int>(s.pins().size()); }

/// Text fields of `*IDN?` are separated by commas, so none may hold one.
std::string field(std::string v) {
    // The comma turns into a space, so "A,B" becomes "A B" and the reader still counts the same
    // number of fields.
    std::replace(v.begin(), v.end(), ',', ' ');
    // An empty field is sent as "0", so that no two commas stand side by side in the reply.
    return v.empty() ? "0" : v;
}

// The slot is checked against both the pins and the statistics, because the two lists can differ
// in length, for instance when a channel was added and no figures exist for it yet. The result is
// a copy, so the caller does not hold on to the readout's storage.
std::optional<Stats> statsOf(const Scope& s, int slot) {
    const auto& st = s.readout->stats();
    if (!channelOn(s, slot) || slot >= static_cast<int>(st.size())) return std::nullopt;
    return st[static_cast<std::size_t>(slot)];
}

/// A figure of the measurement table, answered for the channel named by the parameter.
Entry measure(std::string name, std::optional<double> (*figure)(const Stats&)) {
    // The entry has no set form. The figure is a plain function pointer, which is why the lambdas
    // passed in below capture nothing; it is held by value, as the handler runs long after this
    // function has returned.
    return {"MEASure:" + std::move(name), nullptr, [figure](Ctx& c) {
                if (!c.params(0, 1)) return;
                const auto slot = c.channelParam(0);
                if (!slot) return;
                const auto st = statsOf(c.scope, *slot);
                // A channel that is off, a channel without statistics and a figure that could not
                // be measured all end in the same empty value, so the client gets an answer in
                // each of these cases.
                c.reply(st ? figure(*st) : std::nullopt);
            }};
}

// The counterpart of statsOf for the analyser: the slot must be on and must also have an entry in
// the figures list.
std::optional<Spectrum::Figures> figuresOf(const Scope& s, int slot) {
    const auto& f = s.analyser->figures();
    if (!channelOn(s, slot) || slot >= static_cast<int>(f.size())) return std::nullopt;
    return f[static_cast<std::size_t>(slot)];
}

/// A figure of the spectrum screen's own record.
Entry spectrum(std::string name, std::optional<double> (*figure)(const Scope&, int, const Spectrum::Figures&)) {
    // Built like measure(), but the figure also receives the scope and the slot, since the level
    // needs the analyser's unit and the full scale of that channel.
    return {"SPECtrum:" + std::move(name), nullptr, [figure](Ctx& c) {
                if (!c.params(0, 1)) return;
                const auto slot = c.channelParam(0);
                if (!slot) return;
                const auto f = figuresOf(c.scope, *slot);
                c.reply(f ? figure(c.scope, *slot, *f) : std::nullopt);
            }};
}

// Turns a ratio into percent, 0.013 into 1.3. An infinite or undefined ratio becomes an absent
// value and not a number the client might take for a reading.
std::optional<double> percent(double ratio) { return std::isfinite(ratio) ? std::optional(ratio * 100) : std::nullopt; }

// The codes the model stores, side by side with the names a query answers. Position links the two
// arrays and also the keyword list in TRIGger:MODE, so the three must keep the same order.
const std::array<std::string, 3> trigModes{"A", "N", "S"};
const std::array<std::string, 3> trigModeNames{"AUTO", "NORM", "SING"};
// Linked by position in the same way, here with the keyword list in SOURce#:FUNCtion: RAMP is the
// third keyword and selects the stored code "W".
const std::array<std::string, 3> shapes{"S", "T", "W"};
const std::array<std::string, 3> shapeNames{"SIN", "TRI", "RAMP"};
// The screens in switch order (oscilloscope, multimeter, Bode plot, spectrum analyser) as keywords;
// a query answers with the short form, as every query here does.
constexpr std::array<std::string_view, 4> screenKeywords{"OSCilloscope", "DMM", "BODE", "SPECtrum"};
// The screen query uses the view number as an index into this array, so a screen added without a
// keyword stops the build here.
static_assert(screenKeywords.size() == Screen::count);
// Indexed by the numeric value of the multimeter's mode, so the order must follow the mode's own
// values.
const std::array<std::string, 7> dmmNames{"VOLT:DC", "VOLT:AC", "RES", "CONT", "DIOD", "CAP", "FREQ"};
// The query indexes these names by the numeric value of PinCal::Kind, while the set form indexes
// inputKinds by keyword position. Both orders must agree with each other and with the keywords
// DIRect, NETWork, CUSTom.
const std::array<std::string, 3> inputNames{"DIR", "NETW", "CUST"};
constexpr std::array<PinCal::Kind, 3> inputKinds{PinCal::Kind::direct, PinCal::Kind::network, PinCal::Kind::custom};
const std::array<int, 3> averages{1, 4, 16};
using Commands::maxOutputHz;

/// A setting of the channel named by the header's suffix, which must be on.
template <class F>
RemoteControl::Handler onChannel(F&& set) {
    // The callback is copied into the handler, so it must not refer to locals of the code that
    // builds the table. It has to check its own parameter count: here just the suffix and the
    // channel's state are examined, and they are examined first.
    return [set](Ctx& c) {
        const auto slot = c.suffixChannel();
        if (!slot) return;
        // The callbacks index per-channel lists, pins among them, with the slot they receive. This
        // test keeps that index within the pins.
        if (!channelOn(c.scope, *slot)) {
            c.error(Scpi::settingsConflict, fmt::format("CH{} is off", *slot + 1));
            return;
        }
        set(c, static_cast<std::size_t>(*slot));
    };
}

/// A query of the channel named by the header's suffix.
template <class F>
RemoteControl::Handler ofChannel(F&& get) {
    // In contrast to onChannel, the parameter count is checked here and the channel may be off. A
    // callback that reads pins must therefore call channelOn itself.
    return [get](Ctx& c) {
        if (!c.params(0, 0)) return;
        if (const auto slot = c.suffixChannel()) get(c, static_cast<std::size_t>(*slot));
    };
}

/// The square output is the second source and output; the first (or no suffix) is the generator.
std::optional<bool> square(Ctx& c) {
    // A header without a suffix means output 1, so SOURce:FREQuency and SOURce1:FREQuency address
    // the same generator.
    const int n = c.suffix.empty() ? 1 : c.suffix[0];
    if (n != 1 && n != 2) {
        c.error(Scpi::suffixOutOfRange, c.command.header + " (1: generator D10, 2: square D6)");
        // Absent means the suffix was refused and the error is already reported, which differs
        // from false, the generator. Callers must test the optional itself before they look at the
        // value in it.
        return std::nullopt;
    }
    return n == 2;
}

}  // namespace

// An entry is a header pattern, a handler for the set form and one for the query; nullptr marks a
// form that the header does not have. Many handlers capture this, so the table must not outlive
// the RemoteControl that built it. Handlers check their parameter count before they change a
// model, so a command with the wrong count has no effect.
std::vector<RemoteControl::Entry> RemoteControl::table() {
    std::vector<Entry> t;

    // Common commands.
    t.push_back({"*IDN", nullptr, [this](Ctx& c) {
                     if (!c.params(0, 0)) return;
                     // A missing firmware text becomes "none" before field() sees it, so the "0"
                     // for empty fields does not apply to this part. The reply has four fields:
                     // maker, model, a constant 0, and the version together with the firmware.
                     const std::string fw = scope_.firmware().empty() ? "none" : scope_.firmware();
                     c.reply(fmt::format("{},{},0,{} firmware {}", field(id_.maker), field(id_.model),
                                         field(id_.version), field(fw)));
                 }});
    t.push_back({"*RST",
                 [this](Ctx& c) {
                     if (!c.params(0, 0)) return;
                     // The reset leaves a known state: oscilloscope screen, preset settings, both
                     // outputs off and acquisition running.
                     Screens::choose(scope_, dmm_, Screen::oscilloscope);
                     scope_.generalPreset();
                     // Outputs are written just when they are on, so a reset does not set an
                     // output that is already off.
                     if (scope_.genOn()) scope_.genOn.set(false);
                     if (scope_.sqOn()) scope_.sqOn.set(false);
                     // Single-shot mode gives way to auto before acquisition is switched on, the
                     // same two steps in the same order as RUN.
                     if (scope_.trigMode() == "S") scope_.trigMode.set("A");
                     if (!scope_.running()) scope_.running.set(true);
                 },
                 nullptr});
    t.push_back({"*CLS",
                 [](Ctx& c) {
                     if (c.params(0, 0)) c.session.clearErrors();
                 },
                 nullptr});
    // Two operations run on after their command: a sweep, and an autoset's passes over the next
    // frames. *OPC? answers when both are done.
    const auto afterOperations = [this](Ctx& c, std::string answer) {
        // Shared by *OPC?, which passes "1", and *WAI, which passes an empty text because it has
        // no reply. If nothing is busy the command finishes at once; otherwise it leaves a poll
        // function and a deadline in c.wait.
        if (!c.params(0, 0)) return;
        Scope* s = &scope_;
        // Evaluated afresh on each call, so the wait covers both operations and ends when neither
        // is active. It holds a pointer to the scope and no reference to a local, because it is
        // still called after this handler has returned.
        const auto busy = [s] { return s->sweeper->active() || s->autosetRunning(); };
        if (!busy()) {
            if (!answer.empty()) c.reply(answer);
            return;
        }
        // The clock is an optional port. Without one the time counts as 0 here, and the deadline
        // is then the limit itself. When a sweep and an autoset run together, the sweep's limit
        // applies.
        const double now = s->ports().now ? s->ports().now() : 0;
        // An autoset needs frames: without them (no board, acquisition held) it would never end.
        const double limit = s->sweeper->active() ? opcTimeout : autosetTimeout;
        // An absent result means "keep waiting". Once the deadline has passed, the answer is given
        // even if an operation is still busy, so a client is not held for good.
        c.wait = {{[busy, answer](bool expired) -> std::optional<std::string> {
                      if (busy() && !expired) return std::nullopt;
                      return answer;
                  }},
                  now + limit};
    };
    t.push_back({"*OPC", nullptr, [afterOperations](Ctx& c) { afterOperations(c, "1"); }});
    t.push_back({"*WAI", [afterOperations](Ctx& c) { afterOperations(c, ""); }, nullptr});

    t.push_back({"SYSTem:ERRor", nullptr, [](Ctx& c) {
                     if (c.params(0, 0)) c.reply(c.session.popError());
                 }});
    // The header with :NEXT spelled out calls the same popError as the short one, so a client may
    // use either.
    t.push_back({"SYSTem:ERRor:NEXT", nullptr, [](Ctx& c) {
                     if (c.params(0, 0)) c.reply(c.session.popError());
                 }});
    t.push_back({"SYSTem:ERRor:COUNt", nullptr, [](Ctx& c) {
                     if (c.params(0, 0)) c.reply(std::to_string(c.session.errorCount()));
                 }});
    t.push_back({"SYSTem:VERSion", nullptr, [](Ctx& c) {
                     // This names the edition of the SCPI standard and not the version of this
                     // program, which *IDN? reports.
                     if (c.params(0, 0)) c.reply("1999.0");
                 }});

    // Acquisition, as the Acquire section's buttons.
    t.push_back({"RUN",
                 [this](Ctx& c) {
                     if (!c.params(0, 0)) return;
                     // RUN asks for continuous acquisition, so single-shot mode is replaced by
                     // auto first. Normal mode "N" stays as it is.
                     if (scope_.trigMode() == "S") scope_.trigMode.set("A");
                     if (!scope_.running()) scope_.running.set(true);
                 },
                 nullptr});
    t.push_back({"STOP",
                 [this](Ctx& c) {
                     // The parameter check stands first in the condition, so a STOP with a stray
                     // parameter does not halt the acquisition.
                     if (c.params(0, 0) && scope_.running()) scope_.running.set(false);
                 },
                 nullptr});
    t.push_back({"SINGle",
                 [this](Ctx& c) {
                     if (!c.params(0, 0)) return;
                     // As on the panel, where Single is greyed: a rolling screen has no trigger to
                     // wait for, and the single shot would fall on whatever timebase comes next.
                     if (scope_.streaming())
                         return c.error(Scpi::settingsConflict, "the screen rolls: a stream has no trigger");
                     scope_.single();
                 },
                 nullptr});
    t.push_back({"AUToscale",
                 [this](Ctx& c) {
                     if (c.params(0, 0)) scope_.autoset();
                 },
                 nullptr});
    t.push_back({"ACQuire:STATe", nullptr, [this](Ctx& c) {
                     if (c.params(0, 0)) c.reply(scope_.running() ? "RUN" : "STOP");
                 }});
    t.push_back({"ACQuire:AVERage",
                 [this](Ctx& c) {
                     if (!c.params(1, 1)) return;
                     const auto v = c.number(0, "");
                     if (!v) return;
                     // The search uses the value cut to a whole number, so the next line compares
                     // again with the original: 4.5 is cut to 4, which is in the list, but 4
                     // differs from 4.5 and the value is refused.
                     const auto it = std::find(averages.begin(), averages.end(), static_cast<int>(*v));
                     if (it == averages.end() || *it != *v) return c.error(Scpi::illegalValue, "1, 4 or 16");
                     scope_.average.set(*it);
                 },
                 [this](Ctx& c) {
                     if (c.params(0, 0)) c.reply(std::to_string(scope_.average()));
                 }});
    t.push_back({"TIMebase:SCALe",
                 [this](Ctx& c) {
                     if (!c.params(1, 1)) return;
                     // The accepted range reaches from half the lowest rung to twice the highest,
                     // and what lies inside snaps to a rung. A request a little outside the ladder
                     // thus lands on its end, and the lower bound keeps the value above zero, as
                     // the logarithm in nearest() needs.
                     const auto& ladder = Scope::timebases();
                     if (const auto v = c.number(0, "S", ladder.front() / 2, ladder.back() * 2))
                         scope_.tdiv.set(nearest(ladder, *v));
                 },
                 [this](Ctx& c) {
                     if (c.params(0, 0)) c.reply(scope_.tdiv());
                 }});

    // Channels, as each channel row.
    t.push_back({"CHANnel#:SCALe", onChannel([](Ctx& c, std::size_t slot) {
                     if (!c.params(1, 1)) return;
                     // The same margins and snapping as for the timebase. The update replaces one
                     // slot, so the other channels keep their scale.
                     const auto& ladder = Scope::vdivs();
                     if (const auto v = c.number(0, "V", ladder.front() / 2, ladder.back() * 2))
                         c.scope.vdiv.update([&](auto& a) { a[slot] = nearest(ladder, *v); });
                 }),
                 ofChannel([](Ctx& c, std::size_t slot) { c.reply(c.scope.vdiv()[slot]); })});
    t.push_back({"CHANnel#:OFFSet", onChannel([](Ctx& c, std::size_t slot) {
                     if (!c.params(1, 1)) return;
                     // Divisions, as the channel row's slider, which spans -10 ... 10.
                     if (const auto v = c.number(0, "DIV", -10, 10))
                         c.scope.offset.update([&](auto& a) { a[slot] = *v; });
                 }),
                 ofChannel([](Ctx& c, std::size_t slot) { c.reply(c.scope.offset()[slot]); })});
    t.push_back({"CHANnel#:PIN", onChannel([](Ctx& c, std::size_t slot) {
                     if (!c.params(1, 1)) return;
                     std::string p = c.command.params[0];
                     if (!p.empty() && (p[0] == 'A' || p[0] == 'a')) p.erase(0, 1);  // "A3" as the window names it
                     const auto v = Scpi::number(p, "").value;
                     // "A3", "a3" and "3" all give 3. A fraction such as 3.5 fails the floor
                     // comparison, and -1 and 16 fail the range. The conversion to int below
                     // relies on these tests. The error quotes the parameter as it was sent, with
                     // its letter.
                     if (!v || *v != std::floor(*v) || *v < 0 || *v > 15)
                         return c.error(Scpi::illegalValue, c.command.params[0] + " (A0 ... A15)");
                     c.scope.pins.update([&](auto& pins) { pins[slot] = static_cast<int>(*v); });
                 }),
                 ofChannel([](Ctx& c, std::size_t slot) {
                     // ofChannel lets channels through that are off, and these have no entry in
                     // pins, so the index is used just after this test. A channel that is off
                     // answers with an absent value.
                     c.reply(channelOn(c.scope, static_cast<int>(slot)) ? std::optional<double>(c.scope.pins()[slot])
                                                                        : std::nullopt);
                 })});
    t.push_back({"CHANnel#:COUPling", onChannel([](Ctx& c, std::size_t slot) {
                     if (!c.params(1, 1)) return;
                     // The index is the position in the keyword list, so 0 is AC. The model keeps
                     // one flag per channel that is true for AC.
                     if (const auto k = c.choice(0, {"AC", "DC"}))
                         c.scope.ac.update([&](auto& a) { a[slot] = *k == 0; });
                 }),
                 ofChannel([](Ctx& c, std::size_t slot) { c.reply(c.scope.ac()[slot] ? "AC" : "DC"); })});
    t.push_back({"CHANnel#:INPut", onChannel([](Ctx& c, std::size_t slot) {
                     if (!c.params(1, 1)) return;
                     if (const auto k = c.choice(0, {"DIRect", "NETWork", "CUSTom"}))
                         c.scope.setInput(static_cast<int>(slot), inputKinds[static_cast<std::size_t>(*k)]);
                 }),
                 ofChannel([](Ctx& c, std::size_t slot) {
                     // Needed before pins is indexed on the next line, as this query is also
                     // reached for a channel that is off.
                     if (!channelOn(c.scope, static_cast<int>(slot))) return c.reply(std::nullopt);
                     // The input kind is looked up by pin and not by slot, so two channels on the
                     // same pin give the same answer.
                     const auto kind = c.scope.calFor(c.scope.pins()[slot]).kind;
                     c.reply(inputNames[static_cast<std::size_t>(kind)]);
                 })});
    // Channels come and go at the end of the list, as with the panel's add and remove buttons.
    t.push_back(
        {"CHANnel#:DISPlay",
         [](Ctx& c) {
             // onChannel would refuse a channel that is off, and that is just the one to be
             // switched on here, so this handler reads the suffix itself.
             if (!c.params(1, 1)) return;
             const auto slot = c.suffixChannel();
             const auto on = c.boolean(0);
             if (!slot || !on) return;
             const int count = static_cast<int>(c.scope.pins().size());
             // A channel that already has the requested state is left alone without an error, so a
             // client may repeat the command.
             if (*on == (*slot < count)) return;
             // With two channels on, count is 2: CH3 is slot 2 and can be added, while CH4 is slot
             // 3 and is refused because it would leave a gap. The new channel takes the pin after
             // the last one, A4 after A3, and stays at A15 at the top. Removal needs at least two
             // channels, so one remains and p.back() has an element to read.
             if (*on && *slot == count)
                 c.scope.pins.update([](auto& p) { p.push_back(std::min(p.back() + 1, 15)); });
             else if (!*on && *slot == count - 1 && count >= 2)
                 c.scope.pins.update([](auto& p) { p.pop_back(); });
             else
                 c.error(Scpi::settingsConflict,
                         fmt::format("channels are added and removed at the end; {} are on", count));
         },
         ofChannel([](Ctx& c, std::size_t slot) { c.reply(channelOn(c.scope, static_cast<int>(slot)) ? "1" : "0"); })});

    // Trigger, as the Trigger section.
    t.push_back({"TRIGger:SOURce",
                 [this](Ctx& c) {
                     if (!c.params(1, 1)) return;
                     const auto slot = c.channelParam(0);
                     if (!slot) return;
                     // A source that is off has no place in pins, and the trigger level is
                     // converted through the source channel, so such a slot is refused before it
                     // is stored.
                     if (!channelOn(scope_, *slot))
                         return c.error(Scpi::settingsConflict, fmt::format("CH{} is off", *slot + 1));
                     scope_.trigCh.set(*slot);
                 },
                 [this](Ctx& c) {
                     // Slots count from 0 in the model and from 1 on the wire.
                     if (c.params(0, 0)) c.reply(fmt::format("CH{}", scope_.trigCh() + 1));
                 }});
    t.push_back({"TRIGger:SLOPe",
                 [this](Ctx& c) {
                     if (!c.params(1, 1)) return;
                     if (const auto k = c.choice(0, {"POSitive", "NEGative"})) scope_.trigRising.set(*k == 0);
                 },
                 [this](Ctx& c) {
                     if (c.params(0, 0)) c.reply(scope_.trigRising() ? "POS" : "NEG");
                 }});
    // The level in the source channel's shown volts, as the level slider.
    t.push_back({"TRIGger:LEVel",
                 [this](Ctx& c) {
                     if (!c.params(1, 1)) return;
                     // No range is passed, because the valid volts depend on how the source
                     // channel's input is scaled. The limit is checked after the conversion to pin
                     // volts.
                     const auto v = c.number(0, "V");
                     if (!v) return;
                     const double pin = scope_.shownToPin(*v, scope_.trigCh());
                     // The test for a finite value is needed as well as the range: a NaN compares
                     // false with both bounds and would otherwise be accepted.
                     if (!std::isfinite(pin) || pin < 0 || pin > Commands::maxTrigLevel)
                         return c.error(Scpi::dataOutOfRange, fmt::format("{} is beyond the pin's 0 ... {} V",
                                                                          c.command.params[0], Commands::maxTrigLevel));
                     // The level is stored in volts at the pin. The query converts it back through
                     // the channel that is the source at that time, so the shown figure can change
                     // with the source although the stored level does not.
                     scope_.trigLevel.set(pin);
                 },
                 [this](Ctx& c) {
                     if (c.params(0, 0)) c.reply(scope_.pinToShown(scope_.trigLevel(), scope_.trigCh()));
                 }});
    t.push_back({"TRIGger:MODE",
                 [this](Ctx& c) {
                     if (!c.params(1, 1)) return;
                     if (const auto k = c.choice(0, {"AUTO", "NORMal", "SINGle"}))
                         scope_.trigMode.set(trigModes[static_cast<std::size_t>(*k)]);
                 },
                 [this](Ctx& c) {
                     if (!c.params(0, 0)) return;
                     // A mode that is not in the table is answered with its stored code, so the
                     // end iterator is not used as an index.
                     const auto it = std::find(trigModes.begin(), trigModes.end(), scope_.trigMode());
                     c.reply(it == trigModes.end() ? scope_.trigMode()
                                                   : trigModeNames[static_cast<std::size_t>(it - trigModes.begin())]);
                 }});
    // The trigger sits mid-capture on this board: the position is fixed at 50 % of the capture.
    t.push_back({"TRIGger:POSition",
                 [](Ctx& c) {
                     if (!c.params(1, 1)) return;
                     // The fixed value is accepted and nothing is stored, so a script that sets
                     // the position to it runs without an error. Other numbers are reported.
                     if (const auto v = c.number(0, "PCT"); v && *v != Scope::prePct)
                         c.error(Scpi::dataOutOfRange,
                                 fmt::format("the pre-trigger share is fixed at {} %", Scope::prePct));
                 },
                 [](Ctx& c) {
                     if (c.params(0, 0)) c.reply(std::to_string(Scope::prePct));
                 }});

    // The measurement table.
    t.push_back(measure("FREQuency", [](const Stats& s) { return s.freq; }));
    // Derived from the frequency: 1000 Hz gives 0.001 s. Without a measured frequency there is no
    // period.
    t.push_back(measure("PERiod", [](const Stats& s) { return s.freq ? std::optional(1.0 / *s.freq) : std::nullopt; }));
    t.push_back(measure("VPP", [](const Stats& s) { return std::optional(s.max - s.min); }));
    t.push_back(measure("VMIN", [](const Stats& s) { return std::optional(s.min); }));
    t.push_back(measure("VMAX", [](const Stats& s) { return std::optional(s.max); }));
    t.push_back(measure("VAVerage", [](const Stats& s) { return std::optional(s.mean); }));
    t.push_back(measure("VRMS", [](const Stats& s) { return std::optional(s.rms); }));
    t.push_back(measure("ACRMs", [](const Stats& s) { return std::optional(s.acRms); }));
    // The duty cycle is held as a share, so 0.25 is answered as 25.
    t.push_back(measure("DUTYcycle", [](const Stats& s) { return s.duty ? percent(*s.duty) : std::nullopt; }));
    t.push_back(measure("RISetime", [](const Stats& s) { return s.rise; }));
    t.push_back(measure("FALLtime", [](const Stats& s) { return s.fall; }));
    t.push_back(measure("FUNDamental", [](const Stats& s) { return s.fundPk; }));
    t.push_back(measure("THD", [](const Stats& s) { return s.thd ? percent(*s.thd) : std::nullopt; }));
    t.push_back({"MEASure:GAIN", nullptr, [this](Ctx& c) {
                     // Gain compares two channels, so with fewer than two on the answer is an
                     // absent value. Phase below follows the same rule.
                     if (c.params(0, 0)) c.reply(scope_.pins().size() >= 2 ? scope_.readout->gain() : std::nullopt);
                 }});
    t.push_back({"MEASure:PHASe", nullptr, [this](Ctx& c) {
                     if (c.params(0, 0)) c.reply(scope_.pins().size() >= 2 ? scope_.readout->phase() : std::nullopt);
                 }});

    // Waveforms: the current frame's channel in calibrated volts.
    t.push_back({"WAVeform:SOURce",
                 [](Ctx& c) {
                     if (!c.params(1, 1)) return;
                     // The source is kept per session, and a channel that is off is accepted.
                     // Whether the frame holds it is decided when data is read, in trace below.
                     if (const auto slot = c.channelParam(0)) c.session.waveSource = *slot;
                 },
                 [](Ctx& c) {
                     if (c.params(0, 0)) c.reply(fmt::format("CH{}", c.session.waveSource + 1));
                 }});
    t.push_back({"WAVeform:FORMat",
                 [](Ctx& c) {
                     if (!c.params(1, 1)) return;
                     if (const auto k = c.choice(0, {"REAL", "ASCii"})) c.session.waveReal = *k == 0;
                 },
                 [](Ctx& c) {
                     if (c.params(0, 0)) c.reply(c.session.waveReal ? "REAL" : "ASC");
                 }});
    const auto trace = [this](Ctx& c) -> std::optional<Trace> {
        // Shared by the three waveform queries. Each call works on the frame that is current at
        // that moment, so a preamble and the data asked for after it can come from different
        // frames.
        const int slot = c.session.waveSource;
        // The channel count is taken from the frame and not from pins, as a channel may have been
        // added after the frame was captured. The test for a missing frame must come first.
        if (!scope_.frame || slot >= scope_.frame->nch()) {
            c.error(Scpi::dataStale, scope_.frame ? fmt::format("the frame has no CH{}", slot + 1) : "no frame yet");
            return std::nullopt;
        }
        return scope_.trace(*scope_.frame, slot);
    };
    t.push_back({"WAVeform:PREamble", nullptr, [trace](Ctx& c) {
                     if (!c.params(0, 0)) return;
                     const auto tr = trace(c);
                     const std::string format = c.session.waveReal ? "REAL" : "ASC";
                     // Without a trace, the error is recorded and the client still gets four
                     // fields: the format, 0 points and two absent values. A query left without an
                     // answer would keep the client waiting.
                     if (!tr || tr->t.empty())
                         return c.reply(format + ",0," + Scpi::format(std::nullopt) + "," + Scpi::format(std::nullopt));
                     // The step is the distance between the first two samples, so the client can
                     // rebuild the time axis as first time plus index times step. A single sample
                     // has no distance, and 0 is sent.
                     const double step = tr->t.size() >= 2 ? tr->t[1] - tr->t[0] : 0;
                     c.reply(
                         fmt::format("{},{},{},{}", format, tr->t.size(), Scpi::format(step), Scpi::format(tr->t[0])));
                 }});
    t.push_back({"WAVeform:POINts", nullptr, [trace](Ctx& c) {
                     if (!c.params(0, 0)) return;
                     const auto tr = trace(c);
                     // A missing trace counts as 0 points, in addition to the error that trace has
                     // recorded.
                     c.reply(std::to_string(tr ? tr->v.size() : 0));
                 }});
    t.push_back({"WAVeform:DATA", nullptr, [trace](Ctx& c) {
                     if (!c.params(0, 0)) return;
                     const auto tr = trace(c);
                     // A missing trace becomes an empty list, so both formats below still send a
                     // well-formed answer.
                     const std::vector<double> v = tr ? tr->v : std::vector<double>{};
                     if (!c.session.waveReal) {
                         std::string text;
                         for (std::size_t i = 0; i < v.size(); ++i) text += (i ? "," : "") + Scpi::format(v[i]);
                         // An empty list would give an empty line, so the text for an absent value
                         // is sent in its place.
                         return c.reply(v.empty() ? Scpi::format(std::nullopt) : text);
                     }
                     // A definite-length block of little-endian IEEE 754 single-precision values.
                     std::string bytes;
                     bytes.reserve(v.size() * 4);
                     for (double x : v) {
                         const float f = static_cast<float>(x);
                         std::uint32_t u = 0;
                         // Copying the bytes is the defined way to get at the bit pattern of a
                         // float; reading it through a cast pointer would break the aliasing
                         // rules.
                         std::memcpy(&u, &f, 4);
                         // Shifting takes the lowest byte first whatever the byte order of the
                         // host. 1.0 has the pattern 0x3F800000 and is sent as 00 00 80 3F.
                         for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<char>((u >> (8 * b)) & 0xff));
                     }
                     const std::string len = std::to_string(bytes.size());
                     // The header is "#", the number of digits in the length, then the length in
                     // bytes. 250 samples make 1000 bytes and the header "#41000"; no samples give
                     // "#10". The data can contain a newline byte, so the receiver must count
                     // bytes and not look for the end of a line.
                     c.reply("#" + std::to_string(len.size()) + len + bytes);
                 }});

    // The generator (SOURce1, OUTPut1) and the square output (SOURce2, OUTPut2), as the
    // generator panel.
    t.push_back({"SOURce#:FREQuency",
                 [this](Ctx& c) {
                     const auto sq = square(c);
                     if (!sq || !c.params(1, 1)) return;
                     const auto v = c.number(0, "HZ", 0, maxOutputHz);
                     if (!v) return;
                     // The range above begins at 0, but 0 Hz is no frequency to generate, so it is
                     // refused separately.
                     if (*v <= 0) return c.error(Scpi::dataOutOfRange, "the frequency must be above 0 Hz");
                     (*sq ? scope_.sqFreq : scope_.genFreq).set(*v);
                 },
                 [this](Ctx& c) {
                     const auto sq = square(c);
                     if (sq && c.params(0, 0)) c.reply(*sq ? scope_.sqFreq() : scope_.genFreq());
                 }});
    // Volts peak-to-peak before any filter: the panel's amplitude is a share of the 5 V swing.
    t.push_back({"SOURce#:VOLTage",
                 [this](Ctx& c) {
                     const auto sq = square(c);
                     if (!sq || !c.params(1, 1)) return;
                     if (*sq) return c.error(Scpi::settingsConflict, "the square output swings the full 5 V");
                     // The model keeps the amplitude as a share from 0 to 1 of 5 V: 2 V is stored
                     // as 0.4, and the query multiplies by 5 again.
                     if (const auto v = c.number(0, "V", 0, 5)) scope_.genAmp.set(*v / 5);
                 },
                 [this](Ctx& c) {
                     const auto sq = square(c);
                     if (sq && c.params(0, 0)) c.reply(*sq ? 5.0 : scope_.genAmp() * 5);
                 }});
    t.push_back({"SOURce#:VOLTage:OFFSet",
                 [this](Ctx& c) {
                     const auto sq = square(c);
                     if (!sq || !c.params(1, 1)) return;
                     if (*sq) return c.error(Scpi::settingsConflict, "the square output has no offset");
                     // The same scale as the amplitude, so 2.5 V is stored as 0.5. Amplitude and
                     // offset are set independently of each other here.
                     if (const auto v = c.number(0, "V", 0, 5)) scope_.genOffset.set(*v / 5);
                 },
                 [this](Ctx& c) {
                     const auto sq = square(c);
                     // The square output has no setting for this, so the middle of its 0 to 5 V
                     // swing is answered.
                     if (sq && c.params(0, 0)) c.reply(*sq ? 2.5 : scope_.genOffset() * 5);
                 }});
    t.push_back({"SOURce#:FUNCtion",
                 [this](Ctx& c) {
                     const auto sq = square(c);
                     if (!sq || !c.params(1, 1)) return;
                     // The square output has a single shape, so its set form has nothing to store.
                     if (*sq) {
                         if (c.choice(0, {"SQUare"})) return;
                         return;
                     }
                     if (const auto k = c.choice(0, {"SINusoid", "TRIangle", "RAMP"}))
                         scope_.genShape.set(shapes[static_cast<std::size_t>(*k)]);
                 },
                 [this](Ctx& c) {
                     const auto sq = square(c);
                     if (!sq || !c.params(0, 0)) return;
                     if (*sq) return c.reply("SQU");
                     const auto it = std::find(shapes.begin(), shapes.end(), scope_.genShape());
                     // As with the trigger mode, a shape outside the table is answered with its
                     // stored code.
                     c.reply(it == shapes.end() ? scope_.genShape()
                                                : shapeNames[static_cast<std::size_t>(it - shapes.begin())]);
                 }});
    t.push_back({"SOURce#:DCYCle",
                 [this](Ctx& c) {
                     const auto sq = square(c);
                     if (!sq || !c.params(1, 1)) return;
                     if (!*sq)
                         return c.error(Scpi::settingsConflict, "the duty cycle belongs to the square output, SOURce2");
                     // Percent on the wire, a share in the model: 25 is stored as 0.25.
                     if (const auto v = c.number(0, "PCT", 0, 100)) scope_.sqDuty.set(*v / 100);
                 },
                 [this](Ctx& c) {
                     const auto sq = square(c);
                     // The generator refuses to have a duty cycle set, but its query answers a
                     // constant 50, so a client can read both outputs alike.
                     if (sq && c.params(0, 0)) c.reply(*sq ? scope_.sqDuty() * 100 : 100.0 * 0.5);
                 }});
    // Built once and copied into two entries, so that OUTPut# and OUTPut#:STATe behave the same in
    // both forms.
    const auto output = [this](Ctx& c) {
        const auto sq = square(c);
        if (!sq || !c.params(1, 1)) return;
        if (const auto on = c.boolean(0)) (*sq ? scope_.sqOn : scope_.genOn).set(*on);
    };
    const auto outputQuery = [this](Ctx& c) {
        const auto sq = square(c);
        if (sq && c.params(0, 0)) c.reply((*sq ? scope_.sqOn() : scope_.genOn()) ? "1" : "0");
    };
    t.push_back({"OUTPut#", output, outputQuery});
    t.push_back({"OUTPut#:STATe", output, outputQuery});

    // The multimeter, as its screen's controls.
    t.push_back({"DMM:FUNCtion",
                 [this](Ctx& c) {
                     if (!c.params(1, 1)) return;
                     // The position in this list is the index into dmmModes, so the two orders
                     // must match. The query goes the other way, through dmmNames.
                     if (const auto k = c.choice(0, {"VOLTage:DC", "VOLTage:AC", "RESistance", "CONTinuity", "DIODe",
                                                     "CAPacitance", "FREQuency"}))
                         dmm_.select(dmmModes[static_cast<std::size_t>(*k)]);
                 },
                 [this](Ctx& c) {
                     if (c.params(0, 0)) c.reply(dmmNames[static_cast<std::size_t>(dmm_.mode())]);
                 }});
    t.push_back({"DMM:PIN",
                 [this](Ctx& c) {
                     if (!c.params(1, 1)) return;
                     std::string p = c.command.params[0];
                     if (!p.empty() && (p[0] == 'A' || p[0] == 'a')) p.erase(0, 1);
                     const auto v = Scpi::number(p, "").value;
                     // The same rules for a pin as in CHANnel#:PIN: a whole number from 0 to 15,
                     // with or without the letter A.
                     if (!v || *v != std::floor(*v) || *v < 0 || *v > 15)
                         return c.error(Scpi::illegalValue, c.command.params[0] + " (A0 ... A15)");
                     dmm_.vPin.set(static_cast<int>(*v));
                     // The present function is selected again after the pin is stored, so select()
                     // runs with the new pin in place. The order of the two lines matters.
                     dmm_.select(dmm_.mode());
                 },
                 [this](Ctx& c) {
                     if (c.params(0, 0)) c.reply(std::to_string(dmm_.vPin()));
                 }});
    // The reading as the display shows it (relative to the reference when REL is on). Right after
    // a change of function the display says "…": the answer then waits for the first reading.
    t.push_back({"DMM:READ", nullptr, [this](Ctx& c) {
                     if (!c.params(0, 0)) return;
                     // On another screen the client gets both an error and an absent value, so
                     // that its query does not stay unanswered.
                     if (scope_.view() != Screen::multimeter) {
                         c.error(Scpi::settingsConflict,
                                 "the multimeter reads only on its screen: :DISPlay:SCREen DMM");
                         return c.reply(std::nullopt);
                     }
                     // The functions below may be kept in c.wait after this handler has returned,
                     // so they hold a copy of this pointer and no reference to a local.
                     DmmState* d = &dmm_;
                     const auto shown = [d]() -> std::optional<std::string> {
                         // With a reference of 5.0 and a reading of 5.2 the answer is 0.2. Without
                         // a reading the text for an absent value is sent. The returned optional
                         // always holds a text, so it can be dereferenced directly below.
                         const auto v = d->value();
                         return Scpi::format(v ? std::optional(d->rel() ? *v - *d->rel() : *v) : std::nullopt);
                     };
                     // The display text decides whether to wait. Any other text, also one without
                     // a number behind it, is answered at once.
                     if (d->text() != "\u2026") return c.reply(*shown());
                     const double now = scope_.ports().now ? scope_.ports().now() : 0;
                     c.wait = {{[d, shown](bool expired) -> std::optional<std::string> {
                                   // Polled until the ellipsis is gone. At the deadline the answer
                                   // is whatever value exists then, which may be the absent one.
                                   if (d->text() == "\u2026" && !expired) return std::nullopt;
                                   return shown();
                               }},
                               now + readTimeout};
                 }});

    // Screens.
    t.push_back({"DISPlay:SCREen",
                 [this](Ctx& c) {
                     if (!c.params(1, 1)) return;
                     if (const auto k = c.choice(0, screenKeywords)) Screens::choose(scope_, dmm_, *k);
                 },
                 [this](Ctx& c) {
                     if (!c.params(0, 0)) return;
                     const int v = scope_.view();
                     // A view number outside the keyword table is sent as a plain number, so the
                     // array is not read past its end.
                     c.reply(v >= 0 && v < Screen::count ? Scpi::shortForm(screenKeywords[static_cast<std::size_t>(v)])
                                                         : std::to_string(v));
                 }});

    // The frequency-response sweep, as its panel.
    const auto sweepSetting = [this](double Sweep::Settings::*field, double low, double high) {
        // The pointer to member selects which setting is read and written, so start and stop
        // frequency share this code. The pattern is left empty, and the caller must fill it in
        // before the entry goes into the table.
        return Entry{"",
                     [this, field, low, high](Ctx& c) {
                         if (!c.params(1, 1)) return;
                         // The limits of a sweep stay fixed while it runs; a change is refused
                         // until it has ended or was aborted.
                         if (scope_.sweeper->active()) return c.error(Scpi::settingsConflict, "a sweep is running");
                         if (const auto v = c.number(0, "HZ", low, high))
                             scope_.sweeper->settings.update([&](Sweep::Settings& st) { st.*field = *v; });
                     },
                     [this, field](Ctx& c) {
                         if (c.params(0, 0)) c.reply(scope_.sweeper->settings().*field);
                     }};
    };
    auto start = sweepSetting(&Sweep::Settings::start, 0.01, maxOutputHz);
    start.pattern = "BODE:STARt";
    t.push_back(std::move(start));
    auto stop = sweepSetting(&Sweep::Settings::stop, 0.01, maxOutputHz);
    stop.pattern = "BODE:STOP";
    t.push_back(std::move(stop));
    t.push_back({"BODE:STEPs",
                 [this](Ctx& c) {
                     if (!c.params(1, 1)) return;
                     if (scope_.sweeper->active()) return c.error(Scpi::settingsConflict, "a sweep is running");
                     const auto v = c.number(0, "", 1, 100);
                     if (!v) return;
                     // The value must be whole before it is cut to an int, otherwise 10.5 steps
                     // would silently become 10.
                     if (*v != std::floor(*v)) return c.error(Scpi::illegalValue, "steps per decade are whole");
                     scope_.sweeper->settings.update([&](Sweep::Settings& st) { st.perDecade = static_cast<int>(*v); });
                 },
                 [this](Ctx& c) {
                     if (c.params(0, 0)) c.reply(std::to_string(scope_.sweeper->settings().perDecade));
                 }});
    t.push_back({"BODE:RUN",
                 [this](Ctx& c) {
                     if (!c.params(0, 0)) return;
                     // The response screen is brought up before the sweep starts, and the switch
                     // is skipped when it is already shown.
                     if (scope_.view() != Screen::response) Screens::choose(scope_, dmm_, Screen::response);
                     scope_.sweeper->start();
                     // The result of start() is read from the sweeper's state: if it is not active
                     // afterwards, the scope's note is sent as the reason.
                     if (!scope_.sweeper->active()) c.error(Scpi::settingsConflict, scope_.note());
                 },
                 nullptr});
    t.push_back({"BODE:ABORt",
                 [this](Ctx& c) {
                     if (c.params(0, 0)) scope_.sweeper->stop();
                 },
                 nullptr});
    t.push_back({"BODE:STATe", nullptr, [this](Ctx& c) {
                     if (c.params(0, 0)) c.reply(scope_.sweeper->active() ? "1" : "0");
                 }});
    t.push_back({"BODE:COUNt", nullptr, [this](Ctx& c) {
                     // The number of points present at this moment. BODE:DATA? sends four numbers
                     // for each, so 30 points make 120 numbers.
                     if (c.params(0, 0)) c.reply(std::to_string(scope_.sweeper->points().size()));
                 }});
    // Four numbers a point: frequency, gain in dB, phase in degrees, and 1 where the point is valid.
    t.push_back({"BODE:DATA", nullptr, [this](Ctx& c) {
                     if (!c.params(0, 0)) return;
                     std::string text;
                     for (const auto& p : scope_.sweeper->points()) {
                         // A gain ratio of 0.5 becomes about -6.02 dB. Zero, negative or missing
                         // gain has no logarithm, so an absent value takes its place and the point
                         // still fills four fields.
                         const auto db = p.gain && *p.gain > 0 ? std::optional(20 * std::log10(*p.gain)) : std::nullopt;
                         // The points follow one another in a single comma-separated list without
                         // a mark between them, so the client must split it in groups of four. The
                         // comma is left out while the text is empty, before the first point.
                         text += fmt::format("{}{},{},{},{}", text.empty() ? "" : ",", Scpi::format(p.f),
                                             Scpi::format(db), Scpi::format(p.phase), p.valid ? 1 : 0);
                     }
                     c.reply(text.empty() ? Scpi::format(std::nullopt) : text);
                 }});

    // The spectrum screen's figures, refreshed while that screen is shown.
    t.push_back(
        spectrum("FUNDamental", [](const Scope&, int, const Spectrum::Figures& f) { return std::optional(f.fundHz); }));
    t.push_back(spectrum("LEVel", [](const Scope& s, int slot, const Spectrum::Figures& f) -> std::optional<double> {
        // In the unit the screen shows: dBFS against a sine that spans the converter, or dBV.
        const double ref = s.analyser->dbfs() ? std::max(s.analyser->fullScale(slot), 1e-12) : std::sqrt(2.0);
        // The fundamental is a peak value. For dBV it is divided by the square root of 2 to get
        // RMS volts, so a 1.414 V peak gives 0 dBV; for dBFS, half of full scale gives about
        // -6.02. The floor of 1e-12 prevents a division by zero, and a level of zero or below has
        // no logarithm.
        return f.fundPk > 0 ? std::optional(20 * std::log10(f.fundPk / ref)) : std::nullopt;
    }));
    // The distortion figures are kept as ratios and sent in percent, as in the measurement table.
    t.push_back(spectrum("THD", [](const Scope&, int, const Spectrum::Figures& f) { return percent(f.thd5); }));
    t.push_back(spectrum("THDN", [](const Scope&, int, const Spectrum::Figures& f) { return percent(f.thdN); }));
    t.push_back(
        spectrum("SINAD", [](const Scope&, int, const Spectrum::Figures& f) { return std::optional(f.sinad); }));
    t.push_back(spectrum("SNR", [](const Scope&, int, const Spectrum::Figures& f) { return std::optional(f.snr); }));
    t.push_back(spectrum("SFDR", [](const Scope&, int, const Spectrum::Figures& f) { return std::optional(f.sfdr); }));
    t.push_back(spectrum("ENOB", [](const Scope&, int, const Spectrum::Figures& f) { return std::optional(f.enob); }));
    // There is no set form. A client reads this to know in which unit SPECtrum:LEVel? answers,
    // since that follows the screen.
    t.push_back({"SPECtrum:UNIT", nullptr, [this](Ctx& c) {
                     if (c.params(0, 0)) c.reply(scope_.analyser->dbfs() ? "DBFS" : "DBV");
                 }});
    return t;
}
