#pragma once
#include <string>
#include <vector>

/// Text of the command lines the board understands, without the line feed. Pure functions: the
/// numbers always use "." whatever the process locale, because the board parses them as C text.
namespace Commands {

/// The highest frequency the generator and the square-wave output are told: half the board's
/// 16 MHz timer clock.
inline constexpr double maxOutputHz = 8e6;
/// The highest trigger level in pin volts: the converter reads 0 V to the rail, and 5.5 V leaves
/// room for a rail a little above 5 V.
inline constexpr double maxTrigLevel = 5.5;

/// "RUN": capture (or measure) continuously, or arm the single shot.
std::string run();
/// "STOP": no more captures.
std::string stop();
/// "MODE S": the oscilloscope.
std::string scopeMode();
/// "MODE L": the oscilloscope streaming its channels without a trigger, in short blocks that
/// follow one another (roll mode and the chart recorder).
std::string streamMode();
/// "MODE R": a multimeter function by its letter (R, D, C, F); DC volts also names its pin
/// (dcVolts).
std::string meterMode(char letter);

/// "CH 0,1": the analog pins to sample, in channel order.
std::string channels(const std::vector<int>& pins);
/// "N 75": samples per channel.
std::string samples(int n);
/// "RATE 15000.000": per-channel sample rate.
std::string rate(double perChannel);
/// "RATE 10000": a whole per-channel rate, written without decimals (the multimeter's fixed rate).
std::string wholeRate(int perChannel);

/// The trigger level as a converter reading: volts over the rail in 1024 steps, halves away from
/// zero, limited to the converter's 0 ... 1023. Not a number reads as 0.
int triggerLevel(double volts, double rail);
/// "TRIG 0 R 512 8 A 50": channel index, edge, level reading, the fixed 8, mode, pre-trigger %.
std::string trigger(int ch, bool rising, int level, const std::string& mode, int prePct);

/// "MODE V 2": the multimeter's DC volts on an analog pin.
std::string dcVolts(int pin);

/// "GEN 1000.00 0.550 S 0.500" when on, "GEN 0" when off.
std::string generator(bool on, double freq, double amp, const std::string& shape, double offset);
/// "SQ 1000.00 0.500" when on, "SQ 0" when off.
std::string square(bool on, double freq, double duty);

/// Whether the board's outputs can make these settings, judged on the values as the lines carry
/// them (hertz to 0.01, fractions to 0.001). A board given a line beyond them switches that
/// output off, so the program sends the off line instead and says why. The generator: 0.01 Hz to
/// 15 kHz, amplitude and offset 0 to 1. The square wave: up to 8 MHz and down to its timer's
/// slowest period, 0.12 Hz at 50 % duty and 0.24 Hz at any other; at 0 or 100 % it is a constant.
bool generatorPossible(double freq, double amp, double offset);
bool squarePossible(double freq, double duty);
/// The board's frequency limits behind those, in hertz.
inline constexpr double genFreqMax = 15000;
inline constexpr double sqFreqMax = 8e6;

/// "VBG 1093": this board's bandgap in millivolts, which the board keeps in its EEPROM and works
/// its rail out from (firmware 2.1 on). The board takes 1000 to 1200.
std::string bandgap(int millivolts);
inline constexpr int bandgapMinMv = 1000;
inline constexpr int bandgapMaxMv = 1200;

}  // namespace Commands
