import QtQuick

Item {
    property string pageFont: ""

    width: 960
    height: 500
}
