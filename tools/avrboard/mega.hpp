#pragma once
// The Arduino Mega 2560 around the real firmware: an ATmega2560 in simavr at 16 MHz with what
// Debian's simavr leaves out filled in here (timer-triggered conversions, the upper eight analog
// inputs, the generator's PWM pin) and the analog world wired to its pins.
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "circuit.hpp"
#include "simboard/signal.hpp"

struct avr_t;
struct avr_irq_t;

namespace avrboard {

struct MegaConfig {
    std::string firmware;    // ELF with the simulator's MCU section; empty with a bootloader only
    std::string bootloader;  // Intel hex placed at the boot section, run from reset
    int vccMv = 4980;
    int bandgapMv = 1100;        // this chip's bandgap: the datasheet allows 1000 to 1200
    std::optional<std::pair<double, int>> vccStep;  // (seconds after power-up, millivolts): the rail moves
    std::string eepromFile;      // where the EEPROM lives between runs; empty: only for this run
    std::array<simboard::Signal, 16> signals = simboard::defaultSignals();
    std::optional<int> loopD10;  // analog input fed by the filtered generator output
    std::optional<int> loopD6;   // analog input fed by the square-wave pin
    std::optional<double> dutLowpassHz;  // A0: the filtered generator output; A1: it through this low-pass
    bool dutFromD6 = false;              // the low-pass driven by the square wave on D6 instead (A0: D6)
    std::optional<Part> part;    // between the tip and COM; without one A2 sees its signal at the tip
    double counterHz = 1000;     // edges on D47; 0 for none
    std::uint64_t seed = 1;
};

class Mega {
public:
    static constexpr double clockHz = 16e6;
    static constexpr std::size_t outputLimit = 65536;  // the USB bridge drops what the host does not take

    /// A ready board, or nothing with the reason in error.
    static std::unique_ptr<Mega> create(const MegaConfig& config, std::string& error);
    ~Mega();
    Mega(const Mega&) = delete;
    Mega& operator=(const Mega&) = delete;

    /// The reset line, pulsed as the board's USB bridge does when the host opens the port.
    void reset();
    /// Runs the processor for about `cycles` clock cycles; false once it has crashed or stopped.
    bool run(std::uint64_t cycles);
    /// Stops the firmware as a fault would: interrupts off, the processor in a loop of its own.
    /// Only a reset (the watchdog, if the firmware armed it) brings it back.
    void hang();
    /// Resets the firmware brought about itself (the watchdog) since the board was made.
    std::uint64_t resets() const { return selfResets_; }
    /// Simulated seconds since the board was made, across resets.
    double now() const;

    /// Bytes from the host. The board's USB bridge keeps them and puts them on the line to the
    /// chip one after the other at the host's line rate, whether or not the chip keeps up.
    void input(const std::uint8_t* bytes, std::size_t count);
    /// The host's line settings (the rate it opened the port at); 1 Mbaud 8N1 until told.
    void setLine(double baud, int bitsPerByte);
    /// Bytes the firmware sent since the last call.
    std::vector<std::uint8_t> takeOutput();
    std::size_t pendingOutput() const { return out_.size(); }
    /// Bytes from the host still waiting in the bridge.
    std::size_t pendingInput() const { return bridge_.size(); }

    /// What the serial port saw since the board was made: received bytes lost to a full
    /// receive buffer, and the longest a received byte waited in the buffer before the firmware
    /// read it (cycles).
    std::uint64_t overruns() const { return overruns_; }
    std::uint64_t takeLongestRxWait() { return std::exchange(longestRxWait_, 0); }
    /// Bytes of RAM the stack has reached since the last reset (RAM is painted at reset).
    int deepestStack() const;

    /// The chip's EEPROM (4 KB). It keeps its bytes across resets and power cycles, as the
    /// chip's does; with an EEPROM file, across runs too.
    std::vector<std::uint8_t> eeprom() const;
    /// Writes the EEPROM to its file when it changed since the last save; false on a failed write.
    bool saveEeprom();

private:
    explicit Mega(MegaConfig config);
    bool load(std::string& error);
    bool loadEeprom(std::string& error);
    void setRail(int mv);
    void hook();
    void armCounter();
    void coreReset();
    void afterReset();

    // USART0 as the chip has it: a two-byte receive FIFO behind a shift register, a one-byte
    // transmit buffer in front of another; see mega.cpp.
    struct RxByte {
        std::uint8_t value;
        std::uint8_t flags;   // FE0 and DOR0 as UCSR0A shows them while this byte is first
        std::uint64_t since;  // cycle it entered the FIFO
    };
    void hookUart();
    void startLine();
    static std::uint64_t onRxEvent(avr_t*, std::uint64_t when, void* self);
    void received(std::uint8_t value);
    void rxChanged();
    static std::uint8_t onUdrRead(avr_t*, std::uint16_t addr, void* self);
    static void onUdrWrite(avr_t*, std::uint16_t addr, std::uint8_t v, void* self);
    static void onControlWrite(avr_t*, std::uint16_t addr, std::uint8_t v, void* self);
    static std::uint64_t onTxDone(avr_t*, std::uint64_t when, void* self);
    void startTx(std::uint8_t value);
    double chipBitCycles() const;
    std::uint64_t txByteCycles() const;

    std::vector<Drive> tipDrives() const;
    double d10Volts() const;
    double pinVolts(int pin);
    void settle();
    void conversionStarts();

    void showResult();
    static void onAdcComplete(avr_irq_t*, std::uint32_t value, void* self);
    static std::uint64_t onConversionEnd(avr_t*, std::uint64_t when, void* self);
    static void onAdcStart(avr_irq_t*, std::uint32_t value, void* self);
    static void onTimer1Control(avr_irq_t*, std::uint32_t value, void* self);
    static std::uint64_t onCompareB(avr_t*, std::uint64_t when, void* self);
    static void onRegister(avr_irq_t* irq, std::uint32_t value, void* self);
    static void onTimerMask(avr_irq_t*, std::uint32_t value, void* self);
    void timer2Changed();
    static std::uint64_t onTimer2Bottom(avr_t*, std::uint64_t when, void* self);
    static void onD6(avr_irq_t*, std::uint32_t value, void* self);
    static std::uint64_t onCounterEdge(avr_t*, std::uint64_t when, void* self);

    MegaConfig cfg_;
    avr_t* avr_ = nullptr;
    void* adc_ = nullptr;  // simavr's converter module
    std::array<avr_irq_t*, 9> regIrq_{};
    std::array<std::uint8_t, 9> reg_{};  // our copy of the watched registers, indexed as regIrq_
    avr_irq_t* d47_ = nullptr;
    void* uart_ = nullptr;  // simavr's USART0 module, for its interrupt vectors
    // simavr's own handlers for the control registers, called before ours.
    std::array<std::pair<void*, void (*)(avr_t*, std::uint16_t, std::uint8_t, void*)>, 2> uartWrite_{};
    // The host's line.
    double lineBitCycles_ = 16;
    int lineBits_ = 10;
    std::deque<std::uint8_t> bridge_;
    bool rxOnLine_ = false;       // a byte is on the line now
    bool rxStopNext_ = false;     // its next event is the stop bit (else the start bit's detection)
    std::uint8_t rxValue_ = 0;
    double rxStart_ = 0;          // cycle its start bit began
    double rxFree_ = 0;           // the line is free from this cycle on
    // The chip's receiver.
    std::deque<RxByte> rxFifo_;   // at most 2
    std::optional<RxByte> rxShift_;
    bool rxLost_ = false;         // a byte was lost: the next one into the FIFO carries DOR
    // The chip's transmitter.
    bool txShifting_ = false;
    std::optional<std::uint8_t> txBuffer_;
    std::vector<std::uint8_t> out_;
    std::uint64_t overruns_ = 0;
    std::uint64_t longestRxWait_ = 0;
    bool resetPending_ = false;
    bool resetting_ = false;  // inside reset(): the reset line, not the firmware
    std::uint64_t selfResets_ = 0;
    TipCircuit tip_;
    RcLadder filter_;
    std::optional<RcLowpass> dut_;
    bool d6_ = false;
    double rail_;
    std::vector<std::uint8_t> eepromSaved_;  // as last written to (or read from) its file
    // Time across resets: seconds before the last reset, and the cycle count it happened at.
    double before_ = 0;
    std::uint64_t resetCycle_ = 0;
    // The counter input's edge schedule: edges since it was armed, from this cycle on.
    std::uint64_t counterFrom_ = 0;
    std::uint64_t counterEdges_ = 0;
    std::uint16_t converting_ = 0;  // millivolts for simavr that give the running conversion's count
    std::uint64_t t1Period_ = 0;
    std::uint64_t t2Period_ = 0;  // cycles between Timer 2's overflow interrupts in phase-correct PWM
    void* timer2_ = nullptr;      // simavr's Timer 2 module  // cycles between Timer 1's compare B matches while it runs
    std::mt19937_64 rng_;
    std::normal_distribution<double> gauss_{0.0, 1.0};
};

}  // namespace avrboard
