import QtQuick
import QtTest
import "qrc:/qml/Quillon_Desk/Scripts/common.js" as Common

TestCase {
    name: "Common"

    function test_isWebUrl_data() {
        return [
            { tag: "http", url: "http://store.example/a?b=1", web: true },
            { tag: "https with port", url: "https://store.example:8999/x", web: true },
            { tag: "upper-case scheme", url: "HTTPS://store.example", web: true },
            { tag: "user info", url: "http://user@store.example/", web: true },
            { tag: "surrounding blanks", url: "  http://store.example  ", web: true },
            { tag: "no host", url: "http:///etc/passwd", web: false },
            { tag: "scheme only", url: "https://", web: false },
            { tag: "empty user and host", url: "http://@/x", web: false },
            { tag: "file", url: "file:///home/u/VUrodereza", web: false },
            { tag: "javascript", url: "javascript:alert(1)", web: false },
            { tag: "custom scheme", url: "itms-services://?action=download", web: false },
            { tag: "relative", url: "/news/view-34.html", web: false },
            { tag: "scheme-relative", url: "//store.example/x", web: false },
            { tag: "data", url: "data:text/html,<b>x</b>", web: false },
            { tag: "empty", url: "", web: false },
            { tag: "undefined", url: undefined, web: false },
            { tag: "null", url: null, web: false },
        ]
    }
    function test_isWebUrl(data) {
        compare(Common.isWebUrl(data.url), data.web)
    }

    function test_openWebUrl_opensOnlyWebAddresses() {
        urlRecorder.clear()
        verify(!Common.openWebUrl("file:///etc/passwd"))
        verify(!Common.openWebUrl("javascript:alert(1)"))
        verify(Common.openWebUrl(" http://store.example/help "))
        compare(urlRecorder.opened, ["http://store.example/help"])
    }

    function test_sizeText_data() {
        return [
            { tag: "0", bytes: 0, text: "0B" },
            { tag: "512", bytes: 512, text: "512B" },
            { tag: "899", bytes: 899, text: "899B" },
            { tag: "900", bytes: 900, text: "0.88KB" },
            { tag: "1023", bytes: 1023, text: "1.00KB" },
            { tag: "1536", bytes: 1536, text: "1.50KB" },
            { tag: "900 KiB", bytes: 921600, text: "0.88MB" },
            { tag: "1 MiB", bytes: 1048576, text: "1.00MB" },
            { tag: "16e9", bytes: 16000000000, text: "14.90GB" },
        ]
    }
    function test_sizeText(data) {
        compare(Common.sizeText(data.bytes), data.text)
    }

    function test_unknownSizes_data() {
        return [
            { tag: "device not read", fn: "memorySizeText", bytes: -1, text: "读取中" },
            { tag: "device being read", fn: "memorySizeText", bytes: -1, readState: 0, text: "读取中" },
            { tag: "device refusing this computer", fn: "memorySizeText", bytes: -1, readState: 2, text: "未读取" },
            { tag: "device zero", fn: "memorySizeText", bytes: 0, text: "0B" },
            { tag: "installed unknown", fn: "installedSizeText", bytes: 0, text: "正在计算" },
            { tag: "installed negative", fn: "installedSizeText", bytes: -5, text: "正在计算" },
            { tag: "installed 900", fn: "installedSizeText", bytes: 900, text: "0.88KB" },
        ]
    }
    function test_unknownSizes(data) {
        compare(Common[data.fn](data.bytes, data.readState), data.text)
    }

    function test_installerSizeText_data() {
        return [
            { tag: "500 B", bytes: 500, text: "大小: 0.50KB" },
            { tag: "999,999 B", bytes: 999999, text: "大小: 1000.00KB" },
            { tag: "1.5 MB", bytes: 1500000, text: "大小: 1.50MB" },
            { tag: "2 GB", bytes: 2000000001, text: "大小: 2.00GB" },
        ]
    }
    function test_installerSizeText(data) {
        compare(Common.installerSizeText(data.bytes), data.text)
    }

    function test_capacityClass_data() {
        var gib = 1024 * 1024 * 1024
        return [
            { tag: "exactly 7", bytes: 7 * gib, text: "" },
            { tag: "exactly 9", bytes: 9 * gib, text: "" },
            { tag: "7.5", bytes: 7.5 * gib, text: "8G" },
            { tag: "10", bytes: 10 * gib, text: "" },
            { tag: "14.9", bytes: 14.9 * gib, text: "16G" },
            { tag: "15", bytes: 15 * gib, text: "16G" },
            { tag: "29.8", bytes: 29.8 * gib, text: "32G" },
            { tag: "59.6", bytes: 61 * gib, text: "64G" },
            { tag: "119", bytes: 125 * gib, text: "128G" },
            { tag: "64 GB decimal (59.6 GiB)", bytes: 64e9, text: "64G" },
            { tag: "128 GB decimal (119.2 GiB)", bytes: 128e9, text: "128G" },
            { tag: "256 GB decimal", bytes: 256e9, text: "256G" },
            { tag: "512 GB decimal", bytes: 512e9, text: "512G" },
            { tag: "1 TB decimal", bytes: 1e12, text: "1T" },
            { tag: "unknown", bytes: -1, text: "" },
        ]
    }
    function test_capacityClass(data) {
        compare(Common.capacityClass(data.bytes), data.text)
    }

    function test_deviceType_data() {
        return [
            { tag: "black phone", model: "iPhone4,1", colour: "black", type: 1 },
            { tag: "white phone", model: "iPhone4,1", colour: "white", type: 2 },
            { tag: "black pad", model: "iPad2,1", colour: "black", type: 3 },
            { tag: "white pad", model: "iPad2,1", colour: "white", type: 4 },
            { tag: "pod", model: "iPod5,1", colour: "black", type: 5 },
            { tag: "metal pod", model: "iPod5,1", colour: "Metal-Silver", type: 6 },
            { tag: "metal later", model: "iPod5,1", colour: "Silver-Metal", type: 5 },
            { tag: "unknown model", model: "Watch1,1", colour: "white", type: 1 },
            { tag: "empty", model: "", colour: "", type: 1 },
        ]
    }
    function test_deviceType(data) {
        compare(Common.deviceType(data.model, data.colour), data.type)
    }

    function test_installStatusText_data() {
        return [
            { status: 0, text: "等待安装" }, { status: 1, text: "正在上传" }, { status: 2, text: "正在安装" },
            { status: 3, text: "安装完成" }, { status: -100, text: "解析错误" }, { status: -200, text: "安装失败" },
            { status: 100, text: "未知状态" }, { status: -1, text: "未知状态" },
        ]
    }
    function test_installStatusText(data) {
        compare(Common.installStatusText(data.status), data.text)
    }

    // Track T, view H, content C, content position Y -> block height B and position y.
    function test_scrollMath_data() {
        return [
            { tag: "content fits", T: 100, H: 200, C: 150, Y: 0, B: 100, y: 0 },
            { tag: "no content", T: 100, H: 200, C: 0, Y: 0, B: 100, y: 0 },
            { tag: "twice the view, top", T: 100, H: 200, C: 400, Y: 0, B: 50, y: 0 },
            { tag: "twice the view, end", T: 100, H: 200, C: 400, Y: 200, B: 50, y: 50 },
            { tag: "twice the view, middle", T: 100, H: 200, C: 400, Y: 100, B: 50, y: 25 },
            { tag: "beyond the end", T: 100, H: 200, C: 400, Y: 300, B: 50, y: 50 },
        ]
    }
    function test_scrollMath(data) {
        var B = Common.scrollBlockHeight(data.T, data.H, data.C)
        compare(B, data.B)
        compare(Common.scrollBlockY(data.Y, data.H, data.C, data.T, B), data.y)
        if (data.C > data.H && data.Y <= data.C - data.H)
            compare(Common.scrollContentY(data.y, data.T, B, data.H, data.C), data.Y)
        else
            compare(Common.scrollContentY(data.y, data.T, B, data.H, data.C), data.C > data.H ? data.C - data.H : 0)
    }

    function test_scrollMoveBlockStaysOnTheTrack() {
        compare(Common.scrollMoveBlock(0, -2, 100, 50), 0)
        compare(Common.scrollMoveBlock(48, 10, 100, 50), 50)
        compare(Common.scrollMoveBlock(10, 2, 100, 50), 12)
        compare(Common.scrollMoveBlock(0, 10, 100, 100), 0)
    }
}
