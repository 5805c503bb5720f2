# Documents of Controls/, one per line.
list(APPEND QUILLON_QML_DOCUMENTS
)
