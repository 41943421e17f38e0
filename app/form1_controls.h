#pragma once

#include <array>

#include "engine/controller_record.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QWidget;

namespace monitor {

class FilledRect;

/// The controls of the window under the names the system gives them; per-zone controls are
/// arrays indexed by zone. The window owns them.
struct Form1Controls {
    QPushButton* cmdON = nullptr;
    QPushButton* cmdRND = nullptr;
    QPushButton* cmdAuto = nullptr;
    QPushButton* cmdOFF = nullptr;
    QSlider* Slider1 = nullptr;
    QLineEdit* txtResX = nullptr;
    QLineEdit* txtResY = nullptr;
    QPushButton* cmdSet = nullptr;
    QCheckBox* chkMark = nullptr;
    std::array<QGroupBox*, kZones> frmColor{};
    std::array<QSlider*, kZones> slR{};
    std::array<QSlider*, kZones> slG{};
    std::array<QSlider*, kZones> slB{};
    std::array<FilledRect*, kZones> Shape1{};
    std::array<FilledRect*, kZones> Shape2{};
    std::array<FilledRect*, kZones> Shape3{};
    FilledRect* col_U = nullptr;
    FilledRect* col_L = nullptr;
    FilledRect* col_R = nullptr;
    FilledRect* col_D = nullptr;
    QLabel* txtFPS = nullptr;
};

/// Builds the controls on window, at the places and with the values of the window's design.
Form1Controls buildForm1Controls(QWidget* window);
/// The tab order of the design, the focus on Slider1.
void setForm1FocusOrder(const Form1Controls& controls);

}  // namespace monitor
