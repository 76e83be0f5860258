#include "mega.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <utility>

#include "avr_adc.h"
#include "avr_eeprom.h"
#include "avr_timer.h"
#include "avr_ioport.h"
#include "avr_uart.h"
#include "sim_avr.h"
#include "sim_cycle_timers.h"
#include "sim_elf.h"
#include "sim_hex.h"
#include "sim_interrupts.h"
#include "sim_io.h"
#include "sim_irq.h"
#include "sim_regbit.h"

namespace avrboard {

namespace {

// Data-space addresses of the registers the models follow.
constexpr std::uint16_t regDdrb = 0x24, regPortb = 0x25, regDdrf = 0x30, regPortf = 0x31;
constexpr std::uint16_t regAdcsra = 0x7A, regAdcsrb = 0x7B, regAdmux = 0x7C;
constexpr std::uint16_t regTccr2a = 0xB0, regTccr2b = 0xB1, regOcr2a = 0xB3;
constexpr std::uint16_t regDdrk = 0x107, regPortk = 0x108;
// Our watch list, in the order of Mega::reg_.
enum Watched { wDdrb, wPortb, wDdrf, wPortf, wTccr2a, wTccr2b, wOcr2a, wDdrk, wPortk };
constexpr std::array<std::uint16_t, 9> watchedAddr{regDdrb,   regPortb,  regDdrf, regPortf, regTccr2a,
                                                   regTccr2b, regOcr2a, regDdrk, regPortk};

constexpr std::uint32_t bootSection = 0x3E000;  // the Mega's 8 KB boot section, where BOOTRST starts it
// An output pin's own resistance at 5 V, from the datasheet's V_OH and V_OL curves: in series
// with every reference the multimeter drives, and in the discharge path.
constexpr double pinOhms = 25;
constexpr double pullUpOhms = 35000;             // an input's pull-up when its PORT bit is set
constexpr std::array<double, 3> referenceOhms{220, 2000, 10000};  // from A8, A9, A10 to A2
constexpr double filterOhms = 220, filterFarads = 470e-9;
// A real converter's input never holds still to the last count; with a part at the tip this much
// noise lets averaging firmware resolve below one count, as it would on a board.
constexpr double tipNoiseVolts = 0.0025;

// Timer 1, whose compare match B starts the scope's conversions (ADTS = 5).
constexpr std::uint16_t regTccr1b = 0x81, regTcnt1 = 0x84, regOcr1a = 0x88, regOcr1b = 0x8A;
constexpr std::uint8_t adcVector = 29;  // ADC conversion complete
constexpr std::uint16_t regTimsk0 = 0x6E, regTimsk5 = 0x73;
constexpr std::array<std::uint64_t, 8> timerPrescale{0, 1, 8, 64, 256, 1024, 0, 0};

// USART0's registers and the bits the port model uses.
constexpr std::uint16_t regUcsr0a = 0xC0, regUcsr0b = 0xC1, regUcsr0c = 0xC2, regUbrr0l = 0xC4, regUbrr0h = 0xC5,
                        regUdr0 = 0xC6;
constexpr std::uint8_t bitFe = 0x10, bitDor = 0x08, bitU2x = 0x02;  // UCSR0A
constexpr std::uint8_t bitRxen = 0x10, bitTxen = 0x08, bitUcsz2 = 0x04;  // UCSR0B
// A receiver takes a byte whose rate is off by up to about 4 % (the datasheet's receiver error
// tolerance for 8-bit frames lies between 3.9 % and 4.6 %); beyond that it sees a framing error.
constexpr double rateTolerance = 0.04;
constexpr std::uint8_t ramPaint = 0x5A;  // what free RAM holds after a reset, to find the stack's reach
constexpr std::uint16_t ramStart = 0x200;

// simavr has one core reset hook per processor and no user pointer: the board behind each.
std::map<avr_t*, std::pair<void (*)(avr_t*), Mega*>>& resetHooks() {
    static std::map<avr_t*, std::pair<void (*)(avr_t*), Mega*>> hooks;
    return hooks;
}

}  // namespace

std::unique_ptr<Mega> Mega::create(const MegaConfig& config, std::string& error) {
    std::unique_ptr<Mega> m(new Mega(config));
    if (!m->load(error) || !m->loadEeprom(error)) return nullptr;
    m->hook();
    m->reset();
    return m;
}

Mega::Mega(MegaConfig config)
    : cfg_(std::move(config)),
      tip_(cfg_.part.value_or(Part{Part::Kind::source, 0})),
      filter_(filterOhms, filterFarads),
      dut_(cfg_.dutLowpassHz ? std::optional<RcLowpass>(*cfg_.dutLowpassHz) : std::nullopt),
      rail_(cfg_.vccMv / 1000.0),
      rng_(cfg_.seed) {}

Mega::~Mega() {
    if (!avr_) return;
    resetHooks().erase(avr_);
    avr_terminate(avr_);
}

bool Mega::load(std::string& error) {
    avr_ = avr_make_mcu_by_name("atmega2560");
    if (!avr_) {
        error = "this simavr has no atmega2560";
        return false;
    }
    avr_init(avr_);
    avr_->log = std::getenv("AVRBOARD_LOG") ? 4 : 0;
    avr_->frequency = static_cast<std::uint32_t>(clockHz);
    if (!cfg_.firmware.empty()) {
        elf_firmware_t fw{};
        if (elf_read_firmware(cfg_.firmware.c_str(), &fw) != 0 || fw.flashsize == 0) {
            error = "cannot read the firmware ELF " + cfg_.firmware;
            return false;
        }
        avr_load_firmware(avr_, &fw);
        avr_->frequency = static_cast<std::uint32_t>(clockHz);
    }
    if (!cfg_.bootloader.empty()) {
        ihex_chunk_p chunks = nullptr;
        const int n = read_ihex_chunks(cfg_.bootloader.c_str(), &chunks);
        if (n <= 0) {
            error = "cannot read the bootloader hex " + cfg_.bootloader;
            return false;
        }
        for (int i = 0; i < n; ++i) {
            const auto& c = chunks[i];
            if (c.baseaddr + c.size > avr_->flashend + 1) {
                free_ihex_chunks(chunks);
                error = "the bootloader hex does not fit the flash";
                return false;
            }
            std::memcpy(avr_->flash + c.baseaddr, c.data, c.size);
        }
        free_ihex_chunks(chunks);
        // BOOTRST programmed, as on a Mega: every reset enters the bootloader, which starts the
        // application after its wait.
        avr_->reset_pc = bootSection;
        avr_->pc = bootSection;
        avr_->codeend = avr_->flashend;
    }
    avr_->vcc = avr_->avcc = avr_->aref = static_cast<std::uint32_t>(cfg_.vccMv);
    // Wall-clock pacing is ours (main.cpp); simavr's own sleeping is far off for long runs.
    avr_->sleep = [](avr_t*, avr_cycle_count_t) {};
    return true;
}

namespace {

/// simavr's own EEPROM bytes (its SET request refuses the whole 4 KB: an off-by-one).
std::uint8_t* eepromBytes(avr_t* avr, std::size_t& size) {
    avr_eeprom_desc_t d{};
    d.ee = nullptr;
    d.offset = 0;
    d.size = 0;
    avr_ioctl(avr, AVR_IOCTL_EEPROM_GET, &d);
    size = d.ee ? 4096 : 0;  // the ATmega2560's E2END + 1
    return d.ee;
}

}  // namespace

bool Mega::loadEeprom(std::string& error) {
    std::size_t size = 0;
    std::uint8_t* ee = eepromBytes(avr_, size);
    if (!ee) {
        error = "this simavr has no EEPROM for the atmega2560";
        return false;
    }
    if (!cfg_.eepromFile.empty() && std::filesystem::exists(cfg_.eepromFile)) {
        std::ifstream in(cfg_.eepromFile, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        if (!in.good() && !in.eof()) {
            error = "cannot read the EEPROM file " + cfg_.eepromFile;
            return false;
        }
        if (bytes.size() != size) {
            error = "the EEPROM file " + cfg_.eepromFile + " is not " + std::to_string(size) + " bytes";
            return false;
        }
        std::copy(bytes.begin(), bytes.end(), ee);
    }
    eepromSaved_.assign(ee, ee + size);
    return true;
}

std::vector<std::uint8_t> Mega::eeprom() const {
    std::size_t size = 0;
    const std::uint8_t* ee = eepromBytes(avr_, size);
    return ee ? std::vector<std::uint8_t>(ee, ee + size) : std::vector<std::uint8_t>{};
}

bool Mega::saveEeprom() {
    if (cfg_.eepromFile.empty()) return true;
    std::vector<std::uint8_t> now = eeprom();
    if (now == eepromSaved_) return true;
    // Whole or not at all: a run stopped mid-write keeps the last good file.
    const std::string tmp = cfg_.eepromFile + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(now.data()), static_cast<std::streamsize>(now.size()));
        if (!out) return false;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, cfg_.eepromFile, ec);
    if (ec) return false;
    eepromSaved_ = std::move(now);
    return true;
}

void Mega::setRail(int mv) {
    cfg_.vccMv = mv;
    rail_ = mv / 1000.0;
    avr_->vcc = avr_->avcc = avr_->aref = static_cast<std::uint32_t>(mv);
}

void Mega::hook() {
    hookUart();
    // A reset the firmware causes (the watchdog) clears simavr's timers as the button does: the
    // board's models must start again after it too.
    resetHooks()[avr_] = {avr_->reset, this};
    avr_->reset = [](avr_t* avr) {
        const auto& [previous, mega] = resetHooks().at(avr);
        if (previous) previous(avr);
        mega->coreReset();
    };

    avr_irq_register_notify(avr_io_getirq(avr_, AVR_IOCTL_ADC_GETIRQ, ADC_IRQ_OUT_TRIGGER), onAdcStart, this);
    avr_irq_register_notify(avr_get_interrupt_irq(avr_, adcVector), onAdcComplete, this);
    avr_irq_register_notify(avr_iomem_getirq(avr_, regTccr1b, nullptr, AVR_IOMEM_IRQ_ALL), onTimer1Control, this);
    for (avr_io_t* io = avr_->io_port; io; io = io->next) {
        if (io->kind && std::strcmp(io->kind, "adc") == 0) adc_ = io;
        if (io->kind && std::strcmp(io->kind, "timer") == 0 && reinterpret_cast<avr_timer_t*>(io)->name == '2')
            timer2_ = io;
    }

    for (std::size_t i = 0; i < watchedAddr.size(); ++i) {
        regIrq_[i] = avr_iomem_getirq(avr_, watchedAddr[i], nullptr, AVR_IOMEM_IRQ_ALL);
        avr_irq_register_notify(regIrq_[i], onRegister, this);
    }
    avr_irq_register_notify(avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ('H'), 3), onD6, this);
    // simavr takes a timer's interrupt only when its flag rises with the interrupt enabled; the
    // chip also takes it when the interrupt is enabled while the flag stands (a handler that masks
    // itself for a while relies on that).
    for (std::uint16_t timsk = regTimsk0; timsk <= regTimsk5; ++timsk)
        avr_irq_register_notify(avr_iomem_getirq(avr_, timsk, nullptr, AVR_IOMEM_IRQ_ALL), onTimerMask, this);
    d47_ = avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ('L'), 2);
}

void Mega::reset() {
    resetting_ = true;
    avr_reset(avr_);
    resetting_ = false;
    afterReset();
}

void Mega::coreReset() {
    // Inside simavr's reset: its timers are gone and the cycle count is about to start at 0.
    before_ = now();
    resetPending_ = true;
    if (!resetting_) ++selfResets_;
}

void Mega::afterReset() {
    resetPending_ = false;
    resetCycle_ = avr_->cycle;
    setRail(cfg_.vccMv);
    reg_.fill(0);
    t2Period_ = 0;
    d6_ = false;
    filter_.advance(before_, d10Volts());
    tip_.advance(before_, tipDrives());
    armCounter();
    std::fill(avr_->data + ramStart, avr_->data + avr_->ramend + 1, ramPaint);
    // The port starts empty; the byte on the line is lost, the bridge keeps the rest.
    rxFifo_.clear();
    rxShift_.reset();
    rxLost_ = false;
    rxOnLine_ = false;
    rxFree_ = static_cast<double>(avr_->cycle);
    txShifting_ = false;
    txBuffer_.reset();
    startLine();
}

void Mega::hang() {
    // "rjmp ." in the last word of the application section, which no firmware of ours reaches.
    const std::uint32_t at = bootSection - 2;
    avr_->flash[at] = 0xFF;
    avr_->flash[at + 1] = 0xCF;
    avr_->codeend = std::max<std::uint32_t>(avr_->codeend, at + 1);
    avr_->sreg[S_I] = 0;
    avr_->pc = at;
}

double Mega::now() const {
    if (!avr_) return before_;
    return before_ + static_cast<double>(avr_->cycle - resetCycle_) / clockHz;
}

bool Mega::run(std::uint64_t cycles) {
    if (cfg_.vccStep && now() >= cfg_.vccStep->first && cfg_.vccMv != cfg_.vccStep->second) {
        settle();
        setRail(cfg_.vccStep->second);
    }
    std::uint64_t end = avr_->cycle + cycles;
    while (avr_->cycle < end) {
        const std::uint64_t before = avr_->cycle;
        const int state = avr_run(avr_);
        if (state == cpu_Done || state == cpu_Crashed) return false;
        if (resetPending_) {
            // The count started again at the reset: run what was left of the slice from there.
            afterReset();
            end = avr_->cycle + (end - std::min(end, before));
        }
    }
    return true;
}

void Mega::armCounter() {
    if (cfg_.counterHz <= 0) return;
    counterFrom_ = avr_->cycle;
    counterEdges_ = 0;
    avr_raise_irq(d47_, 0);
    avr_cycle_timer_register(avr_, 1, onCounterEdge, this);
}

std::uint64_t Mega::onCounterEdge(avr_t*, std::uint64_t, void* p) {
    auto* m = static_cast<Mega*>(p);
    // Edge k falls at k half-periods from the start, rounded to a cycle: the frequency holds
    // exactly on average whatever the division leaves. simavr runs its timers between
    // instructions, which take up to five cycles: at a few MHz several edges fall due inside one,
    // and each is given now rather than lost, as the chip's synchroniser counts every edge up to
    // f_clk / 2.5.
    const double half = clockHz / (2 * m->cfg_.counterHz);
    const auto at = [&](std::uint64_t k) {
        return m->counterFrom_ + static_cast<std::uint64_t>(std::llround(half * static_cast<double>(k)));
    };
    do {
        ++m->counterEdges_;
        avr_raise_irq(m->d47_, m->counterEdges_ & 1);
    } while (at(m->counterEdges_ + 1) <= m->avr_->cycle);
    return std::max<std::uint64_t>(at(m->counterEdges_ + 1), m->avr_->cycle + 1);
}

std::vector<std::uint8_t> Mega::takeOutput() { return std::exchange(out_, {}); }

int Mega::deepestStack() const {
    // The free RAM between the variables and the stack still holds the paint: the longest run
    // of it ends where the stack's deepest push stopped.
    int bestEnd = 0, bestLen = 0, len = 0;
    for (int a = ramStart; a <= avr_->ramend; ++a) {
        len = avr_->data[a] == ramPaint ? len + 1 : 0;
        if (len > bestLen) {
            bestLen = len;
            bestEnd = a;
        }
    }
    return bestLen ? avr_->ramend - bestEnd : avr_->ramend - ramStart + 1;
}

void Mega::onTimer1Control(avr_irq_t*, std::uint32_t value, void* p) {
    auto* m = static_cast<Mega*>(p);
    avr_cycle_timer_cancel(m->avr_, onCompareB, m);
    // simavr misses some of Timer 1's compare B matches at OCR1B = 0, and starts no conversion
    // from any timer: the matches are counted here from the registers, as the chip makes them.
    const std::uint64_t ps = timerPrescale[value & 7];
    const bool ctc = (value & 0x18) == 0x08;  // WGM13:12 = 01 with WGM11:10 = 00: TOP = OCR1A
    if (!ps || !ctc) return;
    const auto word = [m](std::uint16_t lo) { return m->avr_->data[lo] | (m->avr_->data[lo + 1] << 8); };
    const std::uint64_t top = static_cast<std::uint64_t>(word(regOcr1a));
    const std::uint64_t ocrb = static_cast<std::uint64_t>(word(regOcr1b));
    const std::uint64_t tcnt = static_cast<std::uint64_t>(word(regTcnt1));
    m->t1Period_ = (top + 1) * ps;
    // The count moves one step per prescaled clock; a match on the count the timer starts at is
    // blocked (the chip blocks compare matches on the clock after a TCNT write), so it comes a
    // whole period later.
    const std::uint64_t steps = ocrb > tcnt ? ocrb - tcnt : ocrb + (top + 1) - tcnt;
    avr_cycle_timer_register(m->avr_, steps * ps, onCompareB, m);
}

std::uint64_t Mega::onCompareB(avr_t* avr, std::uint64_t when, void* p) {
    auto* m = static_cast<Mega*>(p);
    const std::uint8_t a = avr->data[regAdcsra], b = avr->data[regAdcsrb];
    // ADEN and ADATE, with Timer 1 compare B as the source.
    if ((a & 0x80) && (a & 0x20) && (b & 7) == 5) {
        avr_irq_t* in = avr_io_getirq(avr, AVR_IOCTL_ADC_GETIRQ, ADC_IRQ_IN_TRIGGER);
        avr_raise_irq(in, 1);
        avr_raise_irq(in, 0);
    }
    return when + m->t1Period_;
}

void Mega::onRegister(avr_irq_t* irq, std::uint32_t value, void* p) {
    auto* m = static_cast<Mega*>(p);
    // Bring the analog parts up to now under the old pin states before taking the new one.
    m->settle();
    const auto it = std::find(m->regIrq_.begin(), m->regIrq_.end(), irq);
    if (it != m->regIrq_.end()) m->reg_[static_cast<std::size_t>(it - m->regIrq_.begin())] = static_cast<std::uint8_t>(value);
    if (irq == m->regIrq_[wTccr2a] || irq == m->regIrq_[wTccr2b]) m->timer2Changed();
}

void Mega::onTimerMask(avr_irq_t*, std::uint32_t, void* p) {
    auto* m = static_cast<Mega*>(p);
    for (avr_io_t* io = m->avr_->io_port; io; io = io->next) {
        if (!io->kind || std::strcmp(io->kind, "timer") != 0) continue;
        auto* t = reinterpret_cast<avr_timer_t*>(io);
        std::vector<avr_int_vector_t*> vectors{&t->overflow, &t->icr};
        for (auto& c : t->comp) vectors.push_back(&c.interrupt);
        for (avr_int_vector_t* v : vectors)
            if (v->vector && avr_regbit_get(m->avr_, v->enable) && v->raised.reg && avr_regbit_get(m->avr_, v->raised) &&
                !v->pending)
                avr_raise_interrupt(m->avr_, v);
    }
}

void Mega::timer2Changed() {
    // simavr does not run Timer 2 at all in phase-correct PWM, so the firmware's overflow
    // interrupt, which steps the generator, would never come: it is raised here once per PWM
    // period (up and down the 8-bit count: 510 clocks) while the timer runs in that mode.
    const std::uint8_t a = reg_[wTccr2a], b = reg_[wTccr2b];
    const int wgm = (a & 3) | ((b & 8) >> 1);
    const std::uint64_t ps = timerPrescale[b & 7];
    const std::uint64_t period = wgm == 1 && ps && (b & 7) < 6 ? 510 * ps : 0;
    if (period == t2Period_) return;
    t2Period_ = period;
    avr_cycle_timer_cancel(avr_, onTimer2Bottom, this);
    if (period) avr_cycle_timer_register(avr_, period, onTimer2Bottom, this);
}

std::uint64_t Mega::onTimer2Bottom(avr_t* avr, std::uint64_t when, void* p) {
    auto* m = static_cast<Mega*>(p);
    if (!m->timer2_ || !m->t2Period_) return 0;
    avr_raise_interrupt(avr, &reinterpret_cast<avr_timer_t*>(m->timer2_)->overflow);
    return when + m->t2Period_;
}

void Mega::onD6(avr_irq_t*, std::uint32_t value, void* p) {
    auto* m = static_cast<Mega*>(p);
    // simavr reports a timer's pin twice per edge (0x101, then 1): the low bit is the level.
    const bool level = value & 1;
    if (m->dut_ && m->cfg_.dutFromD6 && level != m->d6_) {
        // The device saw the old level up to this edge and the new one from it on.
        const double t = m->now();
        m->dut_->advance(t, m->d6_ ? m->rail_ : 0.0);
        m->d6_ = level;
        m->dut_->advance(t, m->d6_ ? m->rail_ : 0.0);
    }
    m->d6_ = level;
}

void Mega::settle() {
    const double t = now();
    filter_.advance(t, d10Volts());
    if (dut_) dut_->advance(t, cfg_.dutFromD6 ? (d6_ ? rail_ : 0.0) : filter_.output());
    tip_.advance(t, tipDrives());
}

std::vector<Drive> Mega::tipDrives() const {
    std::vector<Drive> drives;
    const std::uint8_t ddrk = reg_[wDdrk], portk = reg_[wPortk];
    for (std::size_t k = 0; k < referenceOhms.size(); ++k) {
        const auto bit = static_cast<std::uint8_t>(1u << k);
        if (ddrk & bit)
            drives.push_back({(portk & bit) ? rail_ : 0.0, referenceOhms[k] + pinOhms});
        else if (portk & bit)
            drives.push_back({rail_, referenceOhms[k] + pullUpOhms});
    }
    const std::uint8_t ddrf = reg_[wDdrf], portf = reg_[wPortf];
    if (ddrf & 0x04)
        drives.push_back({(portf & 0x04) ? rail_ : 0.0, pinOhms});
    else if (portf & 0x04)
        drives.push_back({rail_, pullUpOhms});
    return drives;
}

double Mega::d10Volts() const {
    const std::uint8_t ddrb = reg_[wDdrb], portb = reg_[wPortb];
    const std::uint8_t a = reg_[wTccr2a], b = reg_[wTccr2b];
    if (!(ddrb & 0x10)) return 0;
    const int com = a >> 6;
    const int wgm = (a & 3) | ((b & 8) >> 1);
    const bool running = (b & 7) != 0;
    if (running && (com == 2 || com == 3) && (wgm == 1 || wgm == 3)) {
        // simavr gives this pin no edges in PWM modes, so the pin's mean level stands in for the
        // carrier, which the filter removes anyway.
        const double ocr = reg_[wOcr2a];
        double duty = wgm == 1 ? ocr / 255 : (ocr + 1) / 256;
        if (com == 3) duty = 1 - duty;
        return std::clamp(duty, 0.0, 1.0) * rail_;
    }
    return (portb & 0x10) ? rail_ : 0.0;
}

double Mega::pinVolts(int pin) {
    const double t = now();
    if (cfg_.loopD10 && *cfg_.loopD10 == pin) return filter_.output();
    if (cfg_.loopD6 && *cfg_.loopD6 == pin) return d6_ ? rail_ : 0.0;
    const auto& sig = cfg_.signals[static_cast<std::size_t>(pin)];
    const double noise = sig.noise > 0 ? sig.noise * gauss_(rng_) : 0.0;
    if (dut_ && pin == 0) return (cfg_.dutFromD6 ? (d6_ ? rail_ : 0.0) : filter_.output()) + noise;
    if (dut_ && pin == 1) return dut_->output() + noise;
    if (pin == 2) {
        if (cfg_.part) return tip_.node(tipDrives()) + tipNoiseVolts * gauss_(rng_);
        return tip_.node(tipDrives(), sig.at(t) + noise);
    }
    if (pin >= 8 && pin <= 10) {
        const auto bit = static_cast<std::uint8_t>(1u << (pin - 8));
        if (reg_[wDdrk] & bit) return (reg_[wPortk] & bit) ? rail_ : 0.0;
    }
    return sig.at(t) + noise;
}

void Mega::onAdcStart(avr_irq_t*, std::uint32_t, void* p) { static_cast<Mega*>(p)->conversionStarts(); }

void Mega::conversionStarts() {
    settle();
    const std::uint8_t admux = avr_->data[regAdmux], adcsrb = avr_->data[regAdcsrb];
    const int mux = (admux & 0x1F) | ((adcsrb & 0x08) << 2);
    double volts = 0;
    if (mux < 8)
        volts = pinVolts(mux);
    else if (mux >= 32 && mux < 40)
        volts = pinVolts(mux - 24);
    else if (mux == 30)
        volts = cfg_.bandgapMv / 1000.0;  // the bandgap, this chip's own
    // Other codes (differential pairs, ground) read 0.

    // The chip samples the input at the start and shows the result from the end of the
    // conversion until the next one ends, whatever the multiplexer says by then; simavr looks
    // the channel up when ADCL is read. So this conversion's result is held here and handed to
    // every multiplexer code when the conversion completes. The chip's result is
    // floor(V × 1024 / reference); simavr computes floor(mV × 1023 / reference): the millivolts
    // handed over are the least that give the chip's count.
    double refMv = cfg_.vccMv;
    switch (admux >> 6) {
        case 2: refMv = 1100; break;
        case 3: refMv = 2560; break;
        default: break;  // AREF is tied to the rail on this board, as is AVcc
    }
    const double count = std::clamp(std::floor(volts * 1000.0 * 1024.0 / refMv), 0.0, 1023.0);
    converting_ = static_cast<std::uint16_t>(std::min(std::ceil(count * refMv / 1023.0), 8191.0));
    const std::uint8_t adcsra = avr_->data[regAdcsra];
    if (adcsra & 0x08) return;  // ADIE: shown on simavr's completion interrupt
    if (adcsra & 0x20) {
        // Auto-triggered without its interrupt, the result is read while the next conversion
        // runs: it must change when the chip's would, 13.5 converter clocks after the trigger.
        const std::uint64_t divider = std::uint64_t{1} << std::max(adcsra & 7, 1);
        avr_cycle_timer_cancel(avr_, onConversionEnd, this);
        avr_cycle_timer_register(avr_, divider * 27 / 2, onConversionEnd, this);
        return;
    }
    // A conversion polled without its interrupt cannot overlap the next: show it at once, so a
    // read of a result the simulator has no completion for still gets it.
    showResult();
}

std::uint64_t Mega::onConversionEnd(avr_t*, std::uint64_t, void* p) {
    static_cast<Mega*>(p)->showResult();
    return 0;
}

void Mega::onAdcComplete(avr_irq_t*, std::uint32_t value, void* p) {
    if (value) static_cast<Mega*>(p)->showResult();
}

void Mega::showResult() {
    auto* adc = static_cast<avr_adc_t*>(adc_);
    if (!adc) return;
    avr_adc_mux_t m{};
    m.kind = ADC_MUX_REF;
    m.src = converting_ & 0x1FFFu;
    for (auto& mode : adc->muxmode) mode = m;
}

// USART0. simavr's receiver takes bytes as fast as the firmware reads them and holds back the
// sender with XON/XOFF through a 64-byte buffer; its transmitter has no buffer in front of the
// shift register, and both count a parity bit this line does not have. The board's USB bridge
// does nothing of the kind: it hands the chip what the host wrote at the line rate, and the chip
// keeps two bytes in its receive FIFO and one more in the shift register. So the data register,
// the receiver and the transmitter are modelled here, on the simulated clock, after the
// datasheet (ATmega2560, USART: "Receive Compete Flag", "Data OverRun", "Transmit Buffer"):
// - a byte's start bit is detected half a bit after it begins and its stop bit sampled 9.5 bits
//   after; a sampled byte goes to the FIFO when it has room, else waits in the shift register;
// - a start bit detected while the FIFO is full and the shift register holds a byte loses that
//   byte; the next byte to reach the FIFO carries DOR0, shown in UCSR0A while it is first;
// - RXC0 stands while the FIFO holds a byte and, with RXCIE0, keeps asking for the interrupt;
// - the transmitter shifts one byte while one more waits in the data register: UDRE0 is set
//   while the register is free, so an interrupt that answers in time keeps the line full.
void Mega::hookUart() {
    for (avr_io_t* io = avr_->io_port; io; io = io->next)
        if (io->kind && std::strcmp(io->kind, "uart") == 0 && reinterpret_cast<avr_uart_t*>(io)->name == '0')
            uart_ = io;
    std::uint32_t flags = 0;
    avr_ioctl(avr_, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
    // Polling sleep slows a firmware that waits on RXC to a crawl; the echo to stdout is noise.
    flags &= ~static_cast<std::uint32_t>(AVR_UART_FLAG_POLL_SLEEP | AVR_UART_FLAG_STDIO);
    avr_ioctl(avr_, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
    auto& udr = avr_->io[AVR_DATA_TO_IO(regUdr0)];
    udr.r.c = onUdrRead;
    udr.r.param = this;
    udr.w.c = onUdrWrite;
    udr.w.param = this;
    const std::array<std::uint16_t, 2> control{regUcsr0a, regUcsr0b};
    for (std::size_t i = 0; i < control.size(); ++i) {
        auto& io = avr_->io[AVR_DATA_TO_IO(control[i])];
        uartWrite_[i] = {io.w.param, io.w.c};
        io.w.c = onControlWrite;
        io.w.param = this;
    }
}

void Mega::setLine(double baud, int bitsPerByte) {
    if (baud > 0) lineBitCycles_ = clockHz / baud;
    if (bitsPerByte > 0) lineBits_ = bitsPerByte;
}

void Mega::input(const std::uint8_t* bytes, std::size_t count) {
    bridge_.insert(bridge_.end(), bytes, bytes + count);
    startLine();
}

void Mega::startLine() {
    if (rxOnLine_ || bridge_.empty()) return;
    rxOnLine_ = true;
    rxStopNext_ = false;
    rxValue_ = bridge_.front();
    bridge_.pop_front();
    rxStart_ = std::max(rxFree_, static_cast<double>(avr_->cycle));
    const auto at = static_cast<std::uint64_t>(std::llround(rxStart_ + lineBitCycles_ / 2));
    avr_cycle_timer_register(avr_, std::max<std::uint64_t>(at, avr_->cycle + 1) - avr_->cycle, onRxEvent, this);
}

std::uint64_t Mega::onRxEvent(avr_t* avr, std::uint64_t when, void* p) {
    auto* m = static_cast<Mega*>(p);
    if (!m->rxStopNext_) {
        // A start bit: the byte waiting in the shift register is lost if the FIFO has no room.
        if (m->rxShift_ && m->rxFifo_.size() >= 2) {
            m->rxShift_.reset();
            m->rxLost_ = true;
            ++m->overruns_;
        }
        m->rxStopNext_ = true;
        const auto at = static_cast<std::uint64_t>(std::llround(m->rxStart_ + m->lineBitCycles_ * (m->lineBits_ - 0.5)));
        return std::max(at, when + 1);
    }
    m->received(m->rxValue_);
    m->rxFree_ = m->rxStart_ + m->lineBitCycles_ * m->lineBits_;
    m->rxOnLine_ = false;
    if (m->bridge_.empty()) return 0;
    // The next byte follows at once: its start bit is already on the line.
    m->rxOnLine_ = true;
    m->rxStopNext_ = false;
    m->rxValue_ = m->bridge_.front();
    m->bridge_.pop_front();
    m->rxStart_ = m->rxFree_;
    const auto at = static_cast<std::uint64_t>(std::llround(m->rxStart_ + m->lineBitCycles_ / 2));
    (void)avr;
    return std::max(at, when + 1);
}

double Mega::chipBitCycles() const {
    const auto* d = avr_->data;
    const double ubrr = static_cast<double>((d[regUbrr0l] | (d[regUbrr0h] & 0x0F) << 8) + 1);
    return ubrr * ((d[regUcsr0a] & bitU2x) ? 8 : 16);
}

std::uint64_t Mega::txByteCycles() const {
    const auto* d = avr_->data;
    const int size = ((d[regUcsr0c] >> 1) & 3) | ((d[regUcsr0b] & bitUcsz2) ? 4 : 0);
    const int data = size == 7 ? 9 : size >= 4 ? 8 : 5 + size;
    const int parity = (d[regUcsr0c] & 0x30) ? 1 : 0;
    const int stop = (d[regUcsr0c] & 0x08) ? 2 : 1;
    return static_cast<std::uint64_t>(chipBitCycles()) * static_cast<std::uint64_t>(1 + data + parity + stop);
}

void Mega::received(std::uint8_t value) {
    const auto* d = avr_->data;
    if (!(d[regUcsr0b] & bitRxen)) return;
    // The host sends 8 data bits, no parity, one stop bit; a receiver set otherwise, or to a rate
    // too far off, samples the wrong bits and finds no stop bit.
    const int size = ((d[regUcsr0c] >> 1) & 3) | ((d[regUcsr0b] & bitUcsz2) ? 4 : 0);
    const bool frameOk = size == 3 && !(d[regUcsr0c] & 0x30) && lineBits_ == 10 &&
                         std::abs(chipBitCycles() - lineBitCycles_) <= rateTolerance * lineBitCycles_;
    RxByte b{value, static_cast<std::uint8_t>((frameOk ? 0 : bitFe) | (rxLost_ ? bitDor : 0)), avr_->cycle};
    rxLost_ = false;
    if (rxFifo_.size() < 2) {
        rxFifo_.push_back(b);
        rxChanged();
    } else {
        rxShift_ = b;
    }
}

void Mega::rxChanged() {
    auto* u = static_cast<avr_uart_t*>(uart_);
    std::uint8_t& ucsra = avr_->data[regUcsr0a];
    ucsra = static_cast<std::uint8_t>((ucsra & ~(bitFe | bitDor)) | (rxFifo_.empty() ? 0 : rxFifo_.front().flags));
    if (rxFifo_.empty()) {
        avr_clear_interrupt(avr_, &u->rxc);
        avr_regbit_clear(avr_, u->rxc.raised);
    } else if (!u->rxc.pending) {
        // Level-triggered on the chip: asks again after every read that leaves a byte.
        avr_raise_interrupt(avr_, &u->rxc);
    }
}

std::uint8_t Mega::onUdrRead(avr_t* avr, std::uint16_t addr, void* p) {
    auto* m = static_cast<Mega*>(p);
    if (m->rxFifo_.empty()) return avr->data[addr];
    const RxByte b = m->rxFifo_.front();
    m->rxFifo_.pop_front();
    m->longestRxWait_ = std::max(m->longestRxWait_, avr->cycle - b.since);
    if (m->rxShift_) {
        m->rxShift_->since = avr->cycle;
        m->rxFifo_.push_back(*m->rxShift_);
        m->rxShift_.reset();
    }
    m->rxChanged();
    avr->data[addr] = b.value;
    return b.value;
}

void Mega::startTx(std::uint8_t value) {
    if (out_.size() < outputLimit) out_.push_back(value);
    txShifting_ = true;
    avr_cycle_timer_register(avr_, txByteCycles(), onTxDone, this);
}

void Mega::onUdrWrite(avr_t* avr, std::uint16_t, std::uint8_t v, void* p) {
    auto* m = static_cast<Mega*>(p);
    auto* u = static_cast<avr_uart_t*>(m->uart_);
    if (!(avr->data[regUcsr0b] & bitTxen)) return;
    if (!m->txShifting_) {
        // Straight into the shift register: the data register stays free and UDRE0 set.
        m->startTx(v);
        if (!u->udrc.pending) avr_raise_interrupt(avr, &u->udrc);
        return;
    }
    // Written while UDRE0 is clear, the datasheet has the byte ignored.
    if (m->txBuffer_) return;
    m->txBuffer_ = v;
    avr_clear_interrupt(avr, &u->udrc);
    avr_regbit_clear(avr, u->udrc.raised);
}

std::uint64_t Mega::onTxDone(avr_t* avr, std::uint64_t when, void* p) {
    auto* m = static_cast<Mega*>(p);
    auto* u = static_cast<avr_uart_t*>(m->uart_);
    if (!m->txBuffer_) {
        m->txShifting_ = false;
        avr_raise_interrupt(avr, &u->txc);
        return 0;
    }
    if (m->out_.size() < outputLimit) m->out_.push_back(*m->txBuffer_);
    m->txBuffer_.reset();
    if (!u->udrc.pending) avr_raise_interrupt(avr, &u->udrc);
    return when + m->txByteCycles();
}

void Mega::onControlWrite(avr_t* avr, std::uint16_t addr, std::uint8_t v, void* p) {
    auto* m = static_cast<Mega*>(p);
    auto* u = static_cast<avr_uart_t*>(m->uart_);
    const auto& [param, write] = m->uartWrite_[addr == regUcsr0a ? 0 : 1];
    if (write)
        write(avr, addr, v, param);
    else
        avr->data[addr] = v;
    // simavr's handler knows nothing of our buffers: put the flags back as they are.
    if (addr == regUcsr0b && !(avr->data[regUcsr0b] & bitRxen)) {
        // Turning the receiver off flushes its buffer.
        m->rxFifo_.clear();
        m->rxShift_.reset();
    }
    m->rxChanged();
    if (m->txBuffer_) {
        avr_clear_interrupt(avr, &u->udrc);
        avr_regbit_clear(avr, u->udrc.raised);
    } else if ((avr->data[regUcsr0b] & bitTxen) && !u->udrc.pending) {
        avr_raise_interrupt(avr, &u->udrc);
    }
}

}  // namespace avrboard
