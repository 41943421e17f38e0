#include "app/form1_controls.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QSlider>
#include <QStyleOptionSlider>
#include <vector>

#include "app/filled_rect.h"

namespace monitor {

namespace {

// Colours as 0x00BBGGRR, red in the low byte.
constexpr uint32_t kRed = 0x000000FFu;
constexpr uint32_t kGreen = 0x0000FF00u;
constexpr uint32_t kBlue = 0x00FF0000u;
constexpr uint32_t kBlack = 0x00000000u;

constexpr int kColourMax = 255;
constexpr int kColourPageStep = 5;
constexpr int kColourTickInterval = 10;
constexpr int kSpeedMin = 1;
constexpr int kSpeedMax = 5;

const QString kFrameCaption = QStringLiteral(" Select color ");
// The captions are alike; the tooltips say which strip each frame's sliders drive.
const std::array<QString, kZones> kZoneToolTips{QStringLiteral("Left strip (zone 0)"),
                                                QStringLiteral("Top strip (zone 1)"),
                                                QStringLiteral("Right strip (zone 2)")};
// The caption sits on the frame's top line, so the controls placed near the top of a frame
// stay clear of the line, as the layout expects.
const QString kFrameStyle = QStringLiteral(
    "QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 6px; }"
    "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 6px;"
    " top: -1px; }");

QString indexed(const char* name, int zone) {
    return QStringLiteral("%1(%2)").arg(QLatin1String(name)).arg(zone);
}

QPushButton* makeButton(QWidget* parent, const char* name, const QString& text, QRect place) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(place);
    return button;
}

// Tick marks in the plain outline colour, whichever slider has the focus. Some styles draw
// the ticks of a focused slider in the highlight colour and keep that in a cache across
// repaints, so several sliders at once look focused.
class SteadyTickStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget) const override {
        const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control != CC_Slider || slider == nullptr ||
            !(slider->subControls & SC_SliderTickmarks)) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        QStyleOptionSlider ticks(*slider);
        ticks.subControls = SC_SliderTickmarks;
        ticks.state &= ~(State_HasFocus | State_KeyboardFocusChange);
        QProxyStyle::drawComplexControl(control, &ticks, painter, widget);
        QStyleOptionSlider rest(*slider);
        rest.subControls &= ~SC_SliderTickmarks;
        QProxyStyle::drawComplexControl(control, &rest, painter, widget);
    }
};

QStyle* steadyTickStyle() {
    // One for the program; a style is shared by the widgets that use it and outlives them.
    static QStyle* const style = new SteadyTickStyle;
    return style;
}

QSlider* makeSlider(QWidget* parent, const QString& name, QRect place, int minimum, int maximum,
                    int pageStep, int tickInterval) {
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setObjectName(name);
    slider->setGeometry(place);
    slider->setRange(minimum, maximum);
    slider->setSingleStep(1);
    slider->setPageStep(pageStep);
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setTickInterval(tickInterval);
    slider->setValue(minimum);
    slider->setFocusPolicy(Qt::StrongFocus);
    slider->setStyle(steadyTickStyle());
    return slider;
}

QLineEdit* makeTextBox(QWidget* parent, const char* name, const QString& text, QRect place) {
    auto* box = new QLineEdit(text, parent);
    box->setObjectName(QLatin1String(name));
    box->setGeometry(place);
    box->setAlignment(Qt::AlignCenter);
    return box;
}

FilledRect* makeRect(QWidget* parent, const QString& name, uint32_t fill, QRect place) {
    auto* rect = new FilledRect(fill, parent);
    rect->setObjectName(name);
    rect->setGeometry(place);
    return rect;
}

}  // namespace

Form1Controls buildForm1Controls(QWidget* window) {
    Form1Controls ui;
    ui.cmdON = makeButton(window, "cmdON", QStringLiteral("ON"), {8, 88, 105, 25});
    ui.cmdRND = makeButton(window, "cmdRND", QStringLiteral("RND"), {8, 112, 105, 25});
    ui.cmdAuto = makeButton(window, "cmdAuto", QStringLiteral("AUTO"), {8, 136, 105, 25});
    ui.cmdOFF = makeButton(window, "cmdOFF", QStringLiteral("OFF"), {8, 160, 105, 25});
    ui.Slider1 = makeSlider(window, QStringLiteral("Slider1"), {160, 88, 201, 33}, kSpeedMin,
                            kSpeedMax, 1, 1);
    ui.txtResX = makeTextBox(window, "txtResX", QStringLiteral("1280"), {40, 216, 41, 19});
    ui.txtResY = makeTextBox(window, "txtResY", QStringLiteral("1024"), {88, 216, 41, 19});
    ui.cmdSet = makeButton(window, "cmdSet", QStringLiteral("Set"), {48, 240, 73, 17});
    ui.chkMark = new QCheckBox(QStringLiteral("Check1"), window);
    ui.chkMark->setObjectName(QStringLiteral("chkMark"));
    ui.chkMark->setGeometry(8, 272, 145, 17);

    // Laid out like the zones they control: left at the bottom left, window in the middle and
    // higher, right at the bottom right.
    const std::array<QPoint, kZones> framePlaces{QPoint{24, 312}, QPoint{176, 176},
                                                 QPoint{320, 312}};
    for (int zone = 0; zone < kZones; ++zone) {
        auto* frame = new QGroupBox(kFrameCaption, window);
        frame->setStyleSheet(kFrameStyle);
        frame->setObjectName(indexed("frmColor", zone));
        frame->setGeometry(QRect(framePlaces[zone], QSize(273, 121)));
        frame->setToolTip(kZoneToolTips[static_cast<size_t>(zone)]);
        ui.frmColor[zone] = frame;
        ui.slR[zone] = makeSlider(frame, indexed("slR", zone), {40, 16, 225, 33}, 0, kColourMax,
                                  kColourPageStep, kColourTickInterval);
        ui.slG[zone] = makeSlider(frame, indexed("slG", zone), {40, 48, 225, 33}, 0, kColourMax,
                                  kColourPageStep, kColourTickInterval);
        ui.slB[zone] = makeSlider(frame, indexed("slB", zone), {40, 80, 225, 33}, 0, kColourMax,
                                  kColourPageStep, kColourTickInterval);
        ui.Shape1[zone] = makeRect(frame, indexed("Shape1", zone), kRed, {8, 16, 25, 25});
        ui.Shape2[zone] = makeRect(frame, indexed("Shape2", zone), kGreen, {8, 48, 25, 25});
        ui.Shape3[zone] = makeRect(frame, indexed("Shape3", zone), kBlue, {8, 80, 25, 25});
    }

    // The miniature monitor: four bars around the rate label.
    ui.col_U = makeRect(window, QStringLiteral("col_U"), kBlack, {16, 8, 137, 17});
    ui.col_L = makeRect(window, QStringLiteral("col_L"), kBlack, {0, 24, 17, 41});
    ui.col_R = makeRect(window, QStringLiteral("col_R"), kBlack, {152, 24, 17, 41});
    ui.col_D = makeRect(window, QStringLiteral("col_D"), kBlack, {16, 64, 137, 17});

    ui.txtFPS = new QLabel(QStringLiteral("Label1"), window);
    ui.txtFPS->setObjectName(QStringLiteral("txtFPS"));
    ui.txtFPS->setGeometry(56, 32, 65, 25);
    ui.txtFPS->setAlignment(Qt::AlignCenter);
    ui.txtFPS->setAutoFillBackground(true);
    QPalette palette = ui.txtFPS->palette();
    palette.setColor(QPalette::Window, colourFromBgr(kBlack));
    palette.setColor(QPalette::WindowText, colourFromBgr(kGreen));
    ui.txtFPS->setPalette(palette);
    QFont font;
    // The face the window was drawn for, where it is installed; a plain sans face otherwise.
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans"),
                      QStringLiteral("Sans Serif")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(13.5);
    font.setBold(true);
    ui.txtFPS->setFont(font);
    return ui;
}

void setForm1FocusOrder(const Form1Controls& ui) {
    std::vector<QWidget*> order{ui.Slider1, ui.cmdOFF, ui.cmdON, ui.cmdRND, ui.cmdAuto};
    for (int zone = 0; zone < kZones; ++zone) {
        order.push_back(ui.slR[zone]);
        order.push_back(ui.slG[zone]);
        order.push_back(ui.slB[zone]);
    }
    order.insert(order.end(), {ui.txtResX, ui.txtResY, ui.cmdSet, ui.chkMark});
    for (size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
    ui.Slider1->setFocus();
}

}  // namespace monitor
