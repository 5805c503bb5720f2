.pragma library

// Helpers shared by the documents: which addresses may leave the program, the size and status
// texts, and the scroll-bar arithmetic. Import with
//   import "qrc:/qml/Quillon_Desk/Scripts/common.js" as Common
// (or the relative path "./Scripts/common.js", "./../Scripts/common.js").

// True for an address that may be handed to the desktop: scheme http or https and a host.
// Store feeds and replies come from outside; anything else (file:, javascript:, custom
// schemes, an address without a host) stays inside.
function isWebUrl(address) {
    if (address === undefined || address === null)
        return false;
    var text = String(address).trim();
    var match = /^https?:\/\/(?:[^\/?#@\s]*@)?([^\/?#:@\s]+)(?::\d*)?(?:[\/?#]|$)/i.exec(text);
    return match !== null && match[1].length > 0;
}

// Opens an outside address in the desktop's browser when it is a web address; returns whether
// it was handed on.
function openWebUrl(address) {
    if (!isWebUrl(address))
        return false;
    Qt.openUrlExternally(String(address).trim());
    return true;
}

// "899B", "0.88KB", "1.00MB", "14.90GB": 1024-based, a unit changes at 900.
function sizeText(bytes) {
    var size = Number(bytes);
    if (size < 900)
        return size + "B";
    size = size / 1024;
    if (size < 900)
        return size.toFixed(2) + "KB";
    size = size / 1024;
    if (size < 900)
        return size.toFixed(2) + "MB";
    size = size / 1024;
    return size.toFixed(2) + "GB";
}

// The state of the device facts (devInfo.readState): 0 being read, 1 read, 2 the device refuses
// this computer (not paired), so nothing of it can be read.
var kNotPaired = 2;

// What a fact not read says: "being read", or, for a device that refuses this computer, "not read".
function unreadText(readState) {
    return Number(readState) === kNotPaired ? "未读取" : "读取中";
}

// Device sizes: below 0 means not read.
function memorySizeText(bytes, readState) {
    return Number(bytes) < 0 ? unreadText(readState) : sizeText(bytes);
}

// Installed apps: 0 or less means the size is still being worked out.
function installedSizeText(bytes) {
    return Number(bytes) <= 0 ? "正在计算" : sizeText(bytes);
}

// Installer details: 1000-based, "大小: 1.50MB".
function installerSizeText(bytes) {
    var size = Number(bytes) / 1000;
    var unit = "KB";
    if (size > 1000) {
        size = size / 1000;
        unit = "MB";
        if (size > 1000) {
            size = size / 1000;
            unit = "GB";
        }
    }
    return "大小: " + size.toFixed(2) + unit;
}

// The capacity class a device is sold as: total bytes in GiB (two decimals) within strict
// bounds. Devices state decimal capacities (64 GB is 59.6 GiB), so each class reaches down far
// enough to take its decimal size.
function capacityClass(totalBytes) {
    var gib = Math.round(Number(totalBytes) / 1024 / 1024 / 1024 * 100) / 100;
    var classes = [[7, 9, "8G"], [12, 20, "16G"], [28, 36, "32G"], [56, 68, "64G"], [112, 136, "128G"],
                   [224, 272, "256G"], [448, 544, "512G"], [896, 1088, "1T"]];
    for (var i = 0; i < classes.length; ++i) {
        if (gib > classes[i][0] && gib < classes[i][1])
            return classes[i][2];
    }
    return "";
}

// The device picture of the connected page: 1/2 phone, 3/4 pad, 5/6 pod (black/white).
function deviceType(model, colour) {
    var m = String(model === undefined || model === null ? "" : model);
    var c = String(colour === undefined || colour === null ? "" : colour);
    if (m.indexOf("Phone") !== -1)
        return c === "black" ? 1 : 2;
    if (m.indexOf("Pad") !== -1)
        return c === "black" ? 3 : 4;
    if (m.indexOf("Pod") !== -1)
        return c.indexOf("Metal") === 0 ? 6 : 5;
    return 1;
}

// The jailbreak state of the device: below 0 not known (yet, or at all while the device refuses
// this computer).
function jailbreakText(state, readState) {
    if (Number(state) < 0)
        return Number(readState) === kNotPaired ? "越狱状态未知" : "越狱状态获取中";
    return Number(state) === 0 ? "未越狱" : "已越狱";
}

// The colour of the device as the device tab names it. Pods: a colour beginning with "Metal" is
// the white one, as for the pod pictures.
function colourText(model, colour) {
    var m = String(model === undefined || model === null ? "" : model);
    var c = String(colour === undefined || colour === null ? "" : colour);
    if (m.indexOf("Pod") !== -1)
        return c.indexOf("Metal") === 0 ? "白色" : "黑色";
    return c === "white" ? "白色" : "黑色";
}

// A part of the device's capacity in percent: 0 while the total is unknown or the part negative.
function usagePercent(part, total) {
    if (!(Number(total) > 0) || !(Number(part) > 0))
        return 0;
    return Number(part) / Number(total) * 100;
}

// The stage of a package in the install list.
function installStatusText(status) {
    switch (Number(status)) {
    case 0: return "等待安装";
    case 1: return "正在上传";
    case 2: return "正在安装";
    case 3: return "安装完成";
    case -100: return "解析错误";
    case -200: return "安装失败";
    default: return "未知状态";
    }
}

// Scroll bar: track height T, block height B, view height H, content height C, content
// position Y, block position y.
function scrollBlockHeight(trackHeight, viewHeight, contentHeight) {
    if (contentHeight <= 0)
        return trackHeight;
    return Math.min(trackHeight, viewHeight / contentHeight * trackHeight);
}

function scrollBlockY(contentY, viewHeight, contentHeight, trackHeight, blockHeight) {
    if (contentHeight <= viewHeight)
        return 0;
    var y = contentY / (contentHeight - viewHeight) * (trackHeight - blockHeight);
    return Math.max(0, Math.min(trackHeight - blockHeight, y));
}

function scrollContentY(blockY, trackHeight, blockHeight, viewHeight, contentHeight) {
    if (trackHeight - blockHeight <= 0 || contentHeight <= viewHeight)
        return 0;
    return blockY / (trackHeight - blockHeight) * (contentHeight - viewHeight);
}

function scrollMoveBlock(blockY, delta, trackHeight, blockHeight) {
    return Math.max(0, Math.min(trackHeight - blockHeight, blockY + delta));
}
