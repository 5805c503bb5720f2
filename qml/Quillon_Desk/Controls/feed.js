.pragma library

// Reads one field of one row of a list model by role name. Qt 6's XmlListModel has no
// get(), so its rows are read through a DelegateModel made once per model. A row or field
// that does not exist reads as "".

var readers = []

function count(model) {
    if (!model)
        return 0
    if (model.count !== undefined)
        return model.count
    return model.rowCount()
}

function readerFor(model) {
    for (var i = 0; i < readers.length; ++i) {
        if (readers[i].model === model)
            return readers[i].reader
    }
    var reader = Qt.createQmlObject("import QtQml.Models\nDelegateModel {}", model, "feedreader")
    reader.model = model
    readers.push({ model: model, reader: reader })
    return reader
}

function item(model, index, role) {
    if (!model || index < 0 || index >= count(model))
        return ""
    var value
    if (typeof model.get === "function") {
        var row = model.get(index)
        value = row ? row[role] : undefined
    } else {
        var entry = readerFor(model).items.get(index)
        value = entry && entry.model ? entry.model[role] : undefined
    }
    return value === undefined || value === null ? "" : String(value)
}
