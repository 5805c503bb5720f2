import QtQuick

// The dialogs' and lists' button.
Button {
    width: 73
    height: 31
    leftNormalBg: "./../Images/ContentPages/Common/mid_button_normal_bg_l.png"
    middleNormalBg: "./../Images/ContentPages/Common/mid_button_normal_bg_m.png"
    rightNormalBg: "./../Images/ContentPages/Common/mid_button_normal_bg_r.png"
    leftHoverBg: "./../Images/ContentPages/Common/mid_button_hover_bg_l.png"
    middleHoverBg: "./../Images/ContentPages/Common/mid_button_hover_bg_m.png"
    rightHoverBg: "./../Images/ContentPages/Common/mid_button_hover_bg_r.png"
    leftHighlightBg: "./../Images/ContentPages/Common/mid_button_highlight_bg_l.png"
    middleHighlightBg: "./../Images/ContentPages/Common/mid_button_highlight_bg_m.png"
    rightHighlightBg: "./../Images/ContentPages/Common/mid_button_highlight_bg_r.png"
}
