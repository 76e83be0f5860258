#include <gtest/gtest.h>

#include <QApplication>
#include <QBackingStore>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "dmm/dmm_state.hpp"
#include "fixtures/fake_ports.hpp"
#include "scope/anim.hpp"
#include "scope/scope.hpp"
#include "ui/about.hpp"
#include "ui/content_view.hpp"
#include "ui/controls.hpp"
#include "ui/main_window.hpp"
#include "ui/oscilloscope/live_screen.hpp"
#include "ui/scale_bar.hpp"
#include "ui/segmented.hpp"
#include "ui/status_bar.hpp"
#include "ui/ui_style.hpp"

namespace {

Frame twoChannelFrame(double vcc) {
    Frame f;
    f.pins = {0, 1};
    f.tps = 8;
    f.ttop = 66;
    f.n = 4;
    f.vcc = vcc;
    f.raw = {100, 600, 300, 500, 500, 400, 700, 300};
    return f;
}

struct Window : ::testing::Test {
    FakePorts ports;
    Scope s{ports.make()};
    DmmState dmm{s};
    MainWindow window{s, dmm};
    ContentView& content = *window.content();
    void settle() { QCoreApplication::processEvents(); }
};

TEST_F(Window, SizesAndFirstShowHook) {
    EXPECT_EQ(window.windowTitle(), "Tavrel");
    EXPECT_EQ(window.minimumSize(), QSize(1100, 700));
    // The default size where the screen has room for it, and within the screen where it has not.
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(window.size(), QSize(1360, 820).boundedTo(available.size()).expandedTo(QSize(1100, 700)));
    int starts = 0;
    window.onFirstShow = [&] { ++starts; };
    window.show();
    window.hide();
    window.show();
    EXPECT_EQ(starts, 1);
    settle();
    EXPECT_EQ(content.controls()->width(), 380);
}

TEST(WindowPlacement, WithinTheScreensAvailableAreaAndWhereTheUserLeftIt) {
    const QSize minimum(1100, 700);
    struct Case {
        QRect available;
        std::optional<QRect> remembered;
        QRect expected;
    };
    const std::vector<Case> cases{
        // A large screen: the default size in the middle of it.
        {QRect(0, 0, 1920, 1080), std::nullopt, QRect(280, 130, 1360, 820)},
        // A 1280 x 800 laptop under a 32-pixel panel: within what the panel leaves.
        {QRect(0, 32, 1280, 768), std::nullopt, QRect(0, 32, 1280, 768)},
        // Smaller than the window can be: the minimum, from the top left corner.
        {QRect(0, 0, 1024, 600), std::nullopt, QRect(0, 0, 1100, 700)},
        // Where the user left it.
        {QRect(0, 0, 1920, 1080), QRect(300, 100, 1200, 760), QRect(300, 100, 1200, 760)},
        // Left on a screen since unplugged, or half off this one: moved (and shrunk) into view.
        {QRect(0, 0, 1920, 1080), QRect(2500, 900, 1400, 900), QRect(520, 180, 1400, 900)},
        {QRect(0, 0, 1366, 740), QRect(-40, 10, 1500, 900), QRect(0, 0, 1366, 740)},
        // Never below the minimum, whatever was stored.
        {QRect(0, 0, 1920, 1080), QRect(10, 10, 400, 300), QRect(10, 10, 1100, 700)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MainWindow::placement(c.available, minimum, c.remembered), c.expected)
            << c.available.width() << "x" << c.available.height();

    EXPECT_EQ(MainWindow::readGeometry("120 -40 1200 760"), QRect(120, -40, 1200, 760));
    for (const char* bad : {"", "1 2 3", "1 2 3 4 5", "1 2 0 700", "a b c d", "1 2 3e3 4", "1 2 -1200 760"})
        EXPECT_EQ(MainWindow::readGeometry(bad), std::nullopt) << bad;
}

TEST(WindowPlacement, TheGeometryIsRememberedAtClose) {
    FakePorts ports;
    Scope s{ports.make()};
    DmmState dmm{s};
    {
        MainWindow first(s, dmm);
        first.show();
        first.setGeometry(QRect(40, 30, 1180, 720));
        QCoreApplication::processEvents();
        first.close();
    }
    const auto stored = ports.prefs->text("windowGeometry");
    ASSERT_TRUE(stored);
    const auto rect = MainWindow::readGeometry(*stored);
    ASSERT_TRUE(rect) << *stored;
    EXPECT_EQ(rect->size(), QSize(1180, 720));
    // The next window opens there, as far as this screen allows.
    MainWindow second(s, dmm);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(second.geometry(), MainWindow::placement(available, second.minimumSize(), rect));
}

TEST_F(Window, StatusBeforeAnyBoard) {
    StatusBar& bar = *content.statusBar();
    EXPECT_FALSE(bar.linkUp());
    EXPECT_EQ(bar.portLabel()->text(), "no Mega");
    EXPECT_TRUE(bar.acquisitionLabel()->text().isEmpty());
    // Nothing runs without a board: no RUN badge, no rail or rate.
    EXPECT_TRUE(bar.badgeLabel()->isHidden());
    EXPECT_TRUE(bar.acquisitionLabel()->isHidden());

    s.port.set("demo (synthetic signals)");
    s.firmware.set("2.0 demo");
    s.trigMode.set("S");
    s.running.set(false);
    settle();
    EXPECT_TRUE(bar.linkUp());
    EXPECT_EQ(bar.portLabel()->text(), "demo (synthetic signals) \u00B7 fw 2.0 demo");
    EXPECT_FALSE(bar.badgeLabel()->isHidden());
    EXPECT_EQ(bar.badgeLabel()->text(), "STOP");

    // Unplugged, the last frame stays on screen but its rail and rate are not shown as live.
    s.frame = twoChannelFrame(5.0);
    bar.refreshAcquisition();
    EXPECT_FALSE(bar.acquisitionLabel()->isHidden());
    s.port.set(std::nullopt);
    settle();
    EXPECT_TRUE(bar.badgeLabel()->isHidden());
    EXPECT_TRUE(bar.acquisitionLabel()->isHidden());
}

TEST_F(Window, MessageLinesInViewAtEverySizeAndScroll) {
    // The old-firmware note and the packet count must be readable without looking for them: whole
    // inside the window, on both screens, at the default and the smallest size, however the
    // column above them is scrolled.
    s.note.set("The Mega runs firmware 1.4: run firmware/upload to flash 2.0.");
    s.rejected.set(3);
    window.show();
    Controls& c = *content.controls();
    for (const QSize size : {QSize(1360, 820), QSize(1100, 700)}) {
        for (const int view : {0, 1}) {
            window.resize(size);
            s.view.set(view);
            settle();
            for (const bool scrolledDown : {false, true}) {
                QScrollBar* bar = c.scrollArea()->verticalScrollBar();
                bar->setValue(scrolledDown ? bar->maximum() : 0);
                settle();
                for (QLabel* label : {c.noteLabel(), c.rejectedLabel()}) {
                    ASSERT_TRUE(label->isVisible());
                    const QRect inWindow(label->mapTo(&window, QPoint(0, 0)), label->size());
                    EXPECT_TRUE(window.rect().contains(inWindow))
                        << label->text().toStdString() << " at " << size.width() << "x" << size.height();
                    const int needed =
                        label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
                    EXPECT_GE(label->height(), needed) << "not squeezed";
                }
            }
        }
    }
}

TEST_F(Window, StatusTextsAndTheScreenSwitchStandWholeAtTheSmallestSize) {
    s.port.set("demo (synthetic signals)");
    s.firmware.set("2.0 demo");
    s.frame = twoChannelFrame(4.97);
    s.frame->n = 800;
    window.show();
    StatusBar& bar = *content.statusBar();
    Controls& c = *content.controls();
    for (const QSize size : {QSize(1360, 820), QSize(1100, 700)})
        for (const int view : {0, 1, 2, 3}) {
            window.resize(size);
            s.view.set(view);
            settle();
            bar.refreshAcquisition();
            settle();
            const std::string at = std::to_string(size.width()) + "x" + std::to_string(size.height());
            EXPECT_EQ(bar.portLabel()->shownText(), bar.portLabel()->text()) << "port cut at " << at;
            EXPECT_GE(bar.acquisitionLabel()->width(), bar.acquisitionLabel()->sizeHint().width()) << at;
            const QRect acq(bar.acquisitionLabel()->mapTo(&window, QPoint(0, 0)), bar.acquisitionLabel()->size());
            EXPECT_TRUE(window.rect().contains(acq)) << at;
            // Scrolled to the bottom (Export, at the smallest size), the screen switch is still in view.
            QScrollBar* scroll = c.scrollArea()->verticalScrollBar();
            scroll->setValue(scroll->maximum());
            settle();
            QWidget* sw = c.screenSwitch();
            ASSERT_TRUE(sw->isVisible());
            EXPECT_FALSE(sw->visibleRegion().isEmpty()) << at << " view " << view;
            const QRect inWindow(sw->mapTo(&window, QPoint(0, 0)), sw->size());
            EXPECT_TRUE(window.rect().contains(inWindow)) << at;
        }
    EXPECT_TRUE(bar.stacked()) << "at 1100 x 700 the acquisition goes under the port";
}

TEST_F(Window, AcquisitionTextFollowsTheFrameOnItsSchedule) {
    StatusBar& bar = *content.statusBar();
    s.frame = twoChannelFrame(4.59);
    EXPECT_TRUE(bar.acquisitionLabel()->text().isEmpty());  // not before the next tick
    bar.refreshAcquisition();
    EXPECT_EQ(bar.acquisitionLabel()->text(), "USB rail 4.59 V \u00B7 14.9 kS/s /ch \u00B7 4 pts");
    EXPECT_TRUE(bar.acquisitionLabel()->styleSheet().contains(Style::orange.name(QColor::HexArgb)));
    s.frame->vcc = 4.6;
    bar.refreshAcquisition();
    EXPECT_TRUE(bar.acquisitionLabel()->styleSheet().contains(Style::gray.name(QColor::HexArgb)));
}

TEST_F(Window, AboutSheetFollowsShowAboutAndReturnCloses) {
    window.show();
    s.showAbout.set(true);
    settle();
    ASSERT_NE(content.about(), nullptr);
    EXPECT_TRUE(content.about()->isVisible());
    QTest::keyClick(content.about(), Qt::Key_Return);
    settle();
    EXPECT_FALSE(s.showAbout());
    EXPECT_EQ(content.about(), nullptr);

    // Escape (or any other dismissal) clears the flag too.
    s.showAbout.set(true);
    settle();
    ASSERT_NE(content.about(), nullptr);
    QTest::keyClick(content.about(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(s.showAbout());

    // Clearing the flag from the model closes the sheet.
    s.showAbout.set(true);
    settle();
    ASSERT_NE(content.about(), nullptr);
    s.showAbout.set(false);
    settle();
    EXPECT_EQ(content.about(), nullptr);
}

TEST(AboutSheet, TextsInOrder) {
    About about({});
    QStringList texts;
    for (auto* l : about.findChildren<QLabel*>()) texts << l->text();
    const QStringList expected{
        "Tavrel 2.0",
        "An Arduino Mega 2560 as a USB oscilloscope, signal generator and multimeter.",
        "\u2022 10-bit ADC against the USB rail (\u2248 4.9 mV per step); the rail is measured against the 1.1 V "
        "bandgap and every reading is corrected.",
        "\u2022 30 kS/s in total, shared by the channels: with 2 channels, 15 kS/s each, so keep signals below "
        "~1.5 kHz for clean shapes.",
        "\u2022 Pins read 0\u20135 V. For \u00B110 V put this network in front of a pin: input \u2192 10 k\u03A9 "
        "\u2192 pin, pin \u2192 10 k\u03A9 \u2192 GND, pin \u2192 5.1 k\u03A9 \u2192 5V; set the channel's Input "
        "to \u00B110 V and calibrate Zero (input on GND) and Span (input on 5V).",
        "\u2022 Generator: D10 = PWM sine/triangle/saw (filter it with 2 \u00D7 220 \u03A9 / 470 nF), D6 = square "
        "wave.",
        "\u2022 Multimeter: V\u03A9 tip = A2 \u2192 1 k\u03A9 \u2192 tip; references 220 \u03A9 from A8, 2 k\u03A9 "
        "from A9, 10 k\u03A9 from A10, all to A2; counter input D47. COM = GND.",
        "\u2022 Never probe mains. Probe ground = breadboard 0 V = the computer's ground."};
    EXPECT_EQ(texts, expected);
    auto* ok = about.findChild<QPushButton*>();
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), "OK");
    EXPECT_TRUE(ok->isDefault());
}

TEST_F(Window, ViewSwitchesScreens) {
    EXPECT_EQ(content.shownView(), 0);
    for (int view : {1, 2, 3, 0}) {
        s.view.set(view);
        settle();
        EXPECT_EQ(content.shownView(), view);
    }
}

TEST_F(Window, ScaleLegend) {
    ScaleBar& legend = *content.scaleBar();
    ASSERT_EQ(legend.channelLabels().size(), 2u);
    EXPECT_EQ(legend.channelLabels()[0]->text(), "CH1 A0 0\u20135 V 1.00 V/div");
    EXPECT_EQ(legend.timeLabel()->text(), "500 \u00B5s/div");
    EXPECT_TRUE(legend.cursorLabel()->isHidden());

    s.pins.set({0, 1, 2});
    s.average.set(4);
    s.cursors.set(true);
    s.curT.set({5, 5});
    settle();
    ASSERT_EQ(legend.channelLabels().size(), 3u);
    EXPECT_EQ(legend.channelLabels()[2]->text(), "CH3 A2 0\u20135 V 1.00 V/div");
    EXPECT_EQ(legend.timeLabel()->text(), "500 \u00B5s/div \u00B7 avg 4");
    EXPECT_FALSE(legend.cursorLabel()->isHidden());
    EXPECT_EQ(legend.cursorLabel()->text(), "\u0394t 0 s  1/\u0394t \u2014  \u0394V(CH1) 4.00 V");
}

struct Drag : ::testing::Test {
    FakePorts ports;
    Scope s{ports.make()};
    LiveScreen screen{s};
    const QSizeF size{1132, 834};  // R (66, 10, 1000, 800): 100 points per division
};

TEST_F(Drag, CursorsMoveAndStayOnScreen) {
    s.cursors.set(true);
    screen.drag({370, 400}, {500, 400}, size);
    EXPECT_EQ(screen.grabbed.key, "t0");
    EXPECT_DOUBLE_EQ(s.curT()[0], 4.34);
    screen.drag({370, 400}, {2000, 400}, size);
    EXPECT_DOUBLE_EQ(s.curT()[0], 10);
    screen.endDrag();
    EXPECT_FALSE(screen.grabbed.key);

    screen.drag({500, 612}, {500, -100}, size);
    EXPECT_EQ(screen.grabbed.key, "v1");
    EXPECT_DOUBLE_EQ(s.curV()[1], 0);
    EXPECT_DOUBLE_EQ(s.curT()[0], 10);
}

TEST_F(Drag, ADragOnNothingStaysInert) {
    s.cursors.set(true);
    screen.drag({900, 400}, {900, 400}, size);
    EXPECT_FALSE(screen.grabbed.key);
    // Passing over cursor t0 later does not pick it up.
    screen.drag({900, 400}, {366, 400}, size);
    EXPECT_FALSE(screen.grabbed.key);
    EXPECT_EQ(s.curT()[0], 3);
}

TEST_F(Drag, HiddenCursorsCannotBeGrabbed) {
    screen.drag({366, 400}, {500, 400}, size);
    EXPECT_FALSE(screen.grabbed.key);
    EXPECT_EQ(s.curT()[0], 3);
}

TEST_F(Drag, TriggerHandleClampsToTheRail) {
    // Without a frame the handle is held but does nothing.
    screen.drag({1100, 300}, {1100, 100}, size);
    EXPECT_EQ(screen.grabbed.key, "trig");
    EXPECT_EQ(s.trigLevel(), 2.5);
    screen.endDrag();

    s.frame = twoChannelFrame(4.8);
    s.history = {*s.frame};
    screen.drag({1050, 300}, {1050, -400}, size);
    EXPECT_DOUBLE_EQ(s.trigLevel(), 4.8);
    screen.drag({1050, 300}, {1050, 2000}, size);
    EXPECT_DOUBLE_EQ(s.trigLevel(), 0);
    screen.drag({1050, 300}, {1050, 310}, size);  // one division above the centre's 3 V
    EXPECT_NEAR(s.trigLevel(), 4, 1e-12);
}

TEST_F(Drag, PointerDragNeedsTwoPoints) {
    s.cursors.set(true);
    screen.resize(1132, 834);
    QTest::mousePress(&screen, Qt::LeftButton, {}, QPoint(366, 400));
    QTest::mouseMove(&screen, QPoint(367, 400));
    EXPECT_FALSE(screen.grabbed.key);
    QTest::mouseMove(&screen, QPoint(466, 400));
    EXPECT_EQ(screen.grabbed.key, "t0");
    EXPECT_DOUBLE_EQ(s.curT()[0], 4);
    QTest::mouseRelease(&screen, Qt::LeftButton, {}, QPoint(466, 400));
    EXPECT_FALSE(screen.grabbed.key);
}

}  // namespace

namespace {

// The live screen repaints when something it draws changed, and skips refreshes otherwise.
TEST(LiveScreenRefresh, SkipsRefreshesThatWouldPaintTheSamePixels) {
    FakePorts ports;  // a manual clock: the animation only moves when we say
    Scope s(ports.make());
    LiveScreen screen(s);
    screen.resize(600, 400);
    s.anim->step(s, true);
    screen.show();
    auto waitFor = [](auto cond) {
        for (int i = 0; i < 100 && !cond(); ++i) QTest::qWait(10);
        return cond();
    };
    ASSERT_TRUE(waitFor([&] { return screen.redraws() > 0; }));
    QTest::qWait(150);  // about nine refreshes with nothing new
    const long long idle = screen.redraws();
    QTest::qWait(150);
    EXPECT_EQ(screen.redraws(), idle);

    Frame f;
    f.pins = {0};
    f.n = 3;
    f.raw = {100, 200, 300};
    s.acquisition.accept(f);
    EXPECT_TRUE(waitFor([&] { return screen.redraws() > idle; }));

    // A setting glides: every refresh while it moves is drawn.
    const long long before = screen.redraws();
    s.offset.update([](auto& o) { o[0] = 2; });
    ports.clock.advance(0.01);
    EXPECT_TRUE(waitFor([&] { return screen.redraws() > before; }));
}

// Where the window's image allows, the live screen draws straight into it instead of into an image
// of its own that is then copied over: the window must hold exactly the picture the plot draws.
TEST(LiveScreenInPlace, TheWindowHoldsExactlyThePlotsPicture) {
    FakePorts ports;
    Scope s(ports.make());
    QWidget window;
    window.resize(700, 460);
    LiveScreen screen(s, &window);
    screen.setGeometry(37, 21, 600, 400);  // not at the window's corner: the lines lie apart
    s.cursors.set(true);
    for (int k = 0; k < 8; ++k) {
        Frame f = twoChannelFrame(5.0);
        f.seq = static_cast<std::uint16_t>(k);
        f.n = 40;
        f.raw.clear();
        for (int i = 0; i < f.n; ++i)
            for (int c = 0; c < 2; ++c)
                f.raw.push_back(static_cast<std::uint16_t>(512 + 300 * std::sin(0.3 * i + 0.2 * k + c)));
        s.acquisition.accept(f);
    }
    s.anim->step(s, true);
    window.show();
    for (int i = 0; i < 100 && screen.redrawsInPlace() == 0; ++i) QTest::qWait(10);
    ASSERT_GT(screen.redrawsInPlace(), 0) << "the window's image was never drawn into";
    screen.repaint();

    QImage want(QSize(600, 400), QImage::Format_RGB32);
    ScopePlot plot(s, false);
    QPainter p(&want);
    plot.draw(p, QSizeF(want.size()));
    p.end();
    EXPECT_GT(plot.lastDrawn().traces, 0);
    // Byte for byte, the alpha byte too: the window's image may be premultiplied (X11's is).
    const auto sameBytes = [&want](const QImage& img, QPoint at) {
        for (int y = 0; y < want.height(); ++y)
            if (std::memcmp(img.constScanLine(at.y() + y) + 4 * at.x(), want.constScanLine(y),
                            static_cast<std::size_t>(want.width()) * 4) != 0)
                return false;
        return true;
    };
    QBackingStore* store = window.backingStore();
    ASSERT_TRUE(store && store->paintDevice()->devType() == QInternal::Image);
    const auto* shown = static_cast<const QImage*>(store->paintDevice());
    ASSERT_EQ(shown->depth(), 32);
    EXPECT_TRUE(sameBytes(*shown, {37, 21}));

    // Where the window's image is premultiplied, copying the picture over with a painter, as a
    // redraw does where it cannot draw in place, leaves the same bytes.
    QImage premultiplied(want.size(), QImage::Format_ARGB32_Premultiplied);
    premultiplied.fill(Qt::transparent);
    QPainter copy(&premultiplied);
    copy.drawImage(QPointF(0, 0), want);
    copy.end();
    EXPECT_TRUE(sameBytes(premultiplied, {0, 0}));
}

}  // namespace
