.pragma library

// Texts shown for the attached device.

// A size in bytes: "读取中" while unknown (below 0), else B, KB, MB or GB (1024 steps,
// switching at 900 of a unit, two decimals).
function memorySize(bytes) {
    var size = Number(bytes)
    if (!(size >= 0))
        return "读取中"
    if (size < 900)
        return size + "B"
    size = size / 1024
    if (size < 900)
        return size.toFixed(2) + "KB"
    size = size / 1024
    if (size < 900)
        return size.toFixed(2) + "MB"
    size = size / 1024
    return size.toFixed(2) + "GB"
}

// The capacity class a device is sold as. Devices state decimal capacities, so the classes
// are wide enough for the GiB a decimal capacity comes to (64 GB is 59.6 GiB).
var capacityClasses = [
    [7, 9, "8G"], [12, 20, "16G"], [28, 36, "32G"], [56, 68, "64G"],
    [112, 136, "128G"], [224, 272, "256G"], [448, 544, "512G"], [896, 1088, "1T"]
]

function capacityClass(bytes) {
    var gib = Math.round(Number(bytes) / 1024 / 1024 / 1024 * 100) / 100
    for (var i = 0; i < capacityClasses.length; ++i) {
        if (gib > capacityClasses[i][0] && gib < capacityClasses[i][1])
            return capacityClasses[i][2]
    }
    return ""
}

function jailbreakText(state) {
    if (state < 0)
        return "越狱状态获取中"
    return state === 0 ? "未越狱" : "已越狱"
}

// Pods: a colour beginning with "Metal" is the white one.
function isWhite(model, color) {
    if (String(model).indexOf("Pod") !== -1)
        return String(color).indexOf("Metal") === 0
    return color === "white"
}

function colourText(model, color) {
    return isWhite(model, color) ? "白色" : "黑色"
}

// The picture of the connected page: phone 1/2, pad 3/4, pod 5/6 (black/white), else 1.
function deviceType(model, color) {
    var m = String(model)
    if (m.indexOf("Phone") !== -1)
        return color === "black" ? 1 : 2
    if (m.indexOf("Pad") !== -1)
        return color === "black" ? 3 : 4
    if (m.indexOf("Pod") !== -1)
        return isWhite(m, color) ? 6 : 5
    return 1
}

// A share of the total in whole percent; 0 while the total is unknown or the part negative.
function percent(part, total) {
    if (!(total > 0) || !(part > 0))
        return 0
    return part / total * 100
}
