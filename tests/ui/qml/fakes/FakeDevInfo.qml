import QtQuick

QtObject {
    property string devName: ""
    property string devModel: ""
    property string devColor: ""
    property int isJailBreaked: -1
    property string systemVersion: ""
    property string serialsNumber: ""
    property string firmwareVersion: ""
    property string hardwareModel: ""
    property double totalDiskSize: -1
    property double appUsage: -1
    property double photoUsage: -1
    property double otherUsage: -1
    property double availableDiskSize: -1
}
