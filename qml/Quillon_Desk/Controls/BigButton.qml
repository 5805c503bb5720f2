import QtQuick

// The installer's large button.
Button {
    width: 256
    height: 46
    buttonTextSize: 22
    leftNormalBg: "./../Images/Installer/install_button_normal_l.png"
    middleNormalBg: "./../Images/Installer/install_button_normal_m.png"
    rightNormalBg: "./../Images/Installer/install_button_normal_r.png"
    leftHoverBg: "./../Images/Installer/install_button_hover_l.png"
    middleHoverBg: "./../Images/Installer/install_button_hover_m.png"
    rightHoverBg: "./../Images/Installer/install_button_hover_r.png"
    leftHighlightBg: "./../Images/Installer/install_button_highlight_l.png"
    middleHighlightBg: "./../Images/Installer/install_button_highlight_m.png"
    rightHighlightBg: "./../Images/Installer/install_button_highlight_r.png"
}
