/*
 * Builds a fixed device description as one JSON tree: device() assembles the values, disk usage,
 * apps and files separately, then joins them under string keys, returning a fresh object on each
 * call.
 */
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// The scenario the wire tests serve: one jailbroken device with values, disk usage, user apps
// (a Chinese display name among them) and a system app, and the files the probe walks.
namespace WireScenario {

// 40 hex digits; the same constant fills UniqueDeviceID below, so a test can compare against it
// without repeating the text.
inline const QString kUdid = QStringLiteral("5ca1ab1e00c0ffee5ca1ab1e00c0ffee5ca1ab1e");

inline QJsonObject device()
{
    const QJsonObject values{{"DeviceClass", "iPhone"},   {"ProductType", "iPhone4,1"},
                             {"ProductVersion", "6.1.3"}, {"SerialNumber", "C39WIRE00001"},
                             {"HardwareModel", "N94AP"},  {"UniqueDeviceID", kUdid}};
    // Written as doubles because 16000000000 is beyond a 32-bit int (at most 2147483647), while a
    // double still holds it exactly.
    const QJsonObject diskUsage{{"TotalDiskCapacity", 16000000000.0},
                                {"TotalDataAvailable", 10000000000.0},
                                {"MobileApplicationUsage", 2000000000.0}};
    // The entries differ on purpose-relevant keys: Chess has neither a display name nor a short
    // version, so a reader must fall back to "Chess" and "1.0.3", and only Cydia carries an
    // ApplicationType.
    const QJsonArray apps{QJsonObject{{"CFBundleIdentifier", "com.example.reader"},
                                      {"CFBundleName", "Reader"},
                                      {"CFBundleDisplayName", QStringLiteral("阅读器")},
                                      {"CFBundleVersion", "45"},
                                      {"CFBundleShortVersionString", "4.5"},
                                      {"StaticDiskUsage", 3221225472.0},
                                      {"icon", QJsonObject{{"color", "#e03c31"}, {"size", 57}}}},
                          QJsonObject{{"CFBundleIdentifier", "com.example.chess"},
                                      {"CFBundleName", "Chess"},
                                      {"CFBundleVersion", "1.0.3"},
                                      {"icon", QJsonObject{{"color", "#3a7d44"}, {"size", 57}}}},
                          QJsonObject{{"CFBundleIdentifier", "com.saurik.Cydia"},
                                      {"CFBundleName", "Cydia"},
                                      {"CFBundleVersion", "1.1.9"},
                                      {"ApplicationType", "System"},
                                      {"Path", "/Applications/Cydia.app"}}};
    // An entry is either an object with a size, for a file, or the string "dir", for a folder.
    // Parents such as /Applications have no entry of their own.
    const QJsonObject files{{"/Applications/Cydia.app/Info.plist", QJsonObject{{"size", 2100}}},
                            {"/Applications/Preferences.app", "dir"},
                            {"/private/var/mobile/Media/DCIM/100APPLE/IMG_0001.JPG", QJsonObject{{"size", 1000000}}}};
    return QJsonObject{{"name", QStringLiteral("Wire 的 iPhone")},
                       {"afc2", true},
                       {"values", values},
                       {"diskUsage", diskUsage},
                       {"apps", apps},
                       {"files", files}};
}

} // namespace WireScenario
