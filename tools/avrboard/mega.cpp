#include "mega.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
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
constexpr std::array<std::uint64_t, 8> timerPrescale{0, 1, 8, 64, 256, 1024, 0, 0};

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
    if (avr_) avr_terminate(avr_);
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
    std::uint32_t flags = 0;
    avr_ioctl(avr_, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
    // Polling sleep slows a firmware that waits on RXC to a crawl; the echo to stdout is noise.
    flags &= ~static_cast<std::uint32_t>(AVR_UART_FLAG_POLL_SLEEP | AVR_UART_FLAG_STDIO);
    avr_ioctl(avr_, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
    avr_irq_register_notify(avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT), onUartOut, this);
    avr_irq_register_notify(avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XON), onXon, this);
    avr_irq_register_notify(avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XOFF), onXoff, this);
    uartIn_ = avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);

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
    d47_ = avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ('L'), 2);
}

void Mega::reset() {
    before_ = now();
    avr_reset(avr_);
    resetCycle_ = avr_->cycle;
    setRail(cfg_.vccMv);
    reg_.fill(0);
    t2Period_ = 0;
    d6_ = false;
    xoff_ = false;
    filter_.advance(before_, d10Volts());
    tip_.advance(before_, tipDrives());
    armCounter();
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
    const std::uint64_t end = avr_->cycle + cycles;
    while (avr_->cycle < end) {
        const int state = avr_run(avr_);
        if (state == cpu_Done || state == cpu_Crashed) return false;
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

void Mega::input(const std::uint8_t* bytes, std::size_t count) {
    in_.insert(in_.end(), bytes, bytes + count);
    feed();
}

void Mega::feed() {
    // XOFF arrives from inside the raise when the receiver's buffer fills.
    while (!xoff_ && !in_.empty()) {
        const std::uint8_t b = in_.front();
        in_.pop_front();
        avr_raise_irq(uartIn_, b);
    }
}

std::vector<std::uint8_t> Mega::takeOutput() { return std::exchange(out_, {}); }

void Mega::onUartOut(avr_irq_t*, std::uint32_t value, void* p) {
    auto* m = static_cast<Mega*>(p);
    if (m->out_.size() < outputLimit) m->out_.push_back(static_cast<std::uint8_t>(value));
}

void Mega::onXon(avr_irq_t*, std::uint32_t, void* p) {
    auto* m = static_cast<Mega*>(p);
    m->xoff_ = false;
    m->feed();
}

void Mega::onXoff(avr_irq_t*, std::uint32_t, void* p) { static_cast<Mega*>(p)->xoff_ = true; }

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

}  // namespace avrboard
