#pragma once

#include "io/virtual/view/DataChange.h"

#include <QLabel>
#include <QListWidget>
#include <QWidget>

#include <array>

// D0-D7 as eight lamps, the value in hex, decimal and binary, and the
// latest changes with their times.
class DataLinesWindow : public QWidget {
public:
    DataLinesWindow();

    void Show(const DataChange& change);

private:
    std::array<QLabel*, 8> m_lamps {};
    QLabel* m_port = nullptr;
    QLabel* m_value = nullptr;
    QListWidget* m_changes = nullptr;
};
