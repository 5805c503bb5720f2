# Documents of Pages/, one per line.
list(APPEND QUILLON_QML_DOCUMENTS
)
