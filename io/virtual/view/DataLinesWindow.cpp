/*
 * Builds a window of labels, eight round lamps and a list of recent changes, and redraws it on
 * each Show call. Lamps are plain QLabels styled by Light and kept in m_lamps by bit number, so
 * Show lights bit n on m_lamps[n]. The list keeps the newest change first and at most KEPT_CHANGES
 * entries.
 */
#include "io/virtual/view/DataLinesWindow.h"

#include <QGridLayout>
#include <QVBoxLayout>

namespace {

constexpr int LAMP_SIZE = 28;
constexpr int KEPT_CHANGES = 50;

void Light(QLabel& lamp, bool on)
{
    // The state is also kept as a dynamic property beside the colour.
    lamp.setProperty("lit", on);
    lamp.setStyleSheet(
        QStringLiteral("border: 2px solid #444; border-radius: %1px; background: %2;")
            .arg(LAMP_SIZE / 2)
            .arg(on ? "#ff3b1f" : "#3a2a28"));
}

} // namespace

DataLinesWindow::DataLinesWindow()
{
    setWindowTitle(QStringLiteral("Virtueller Parallelport"));
    auto* layout = new QVBoxLayout(this);
    m_port = new QLabel(QStringLiteral("Datenleitungen: noch nichts geschrieben"), this);
    layout->addWidget(m_port);

    auto* lamps = new QGridLayout;
    // D7 on the left, as the binary digits are written.
    for (int line = 7; line >= 0; --line) {
        const int column = 7 - line;
        auto* lamp = new QLabel(this);
        lamp->setObjectName(QStringLiteral("lampD%1").arg(line));
        lamp->setFixedSize(LAMP_SIZE, LAMP_SIZE);
        Light(*lamp, false);
        m_lamps[line] = lamp;
        lamps->addWidget(lamp, 0, column, Qt::AlignCenter);
        lamps->addWidget(
            new QLabel(QStringLiteral("D%1").arg(line), this), 1, column, Qt::AlignCenter);
    }
    layout->addLayout(lamps);

    m_value = new QLabel(this);
    m_value->setObjectName(QStringLiteral("value"));
    QFont big = m_value->font();
    big.setPointSize(big.pointSize() + 4);
    big.setFamily(QStringLiteral("monospace"));
    m_value->setFont(big);
    layout->addWidget(m_value);

    layout->addWidget(new QLabel(QStringLiteral("Letzte Änderungen:"), this));
    m_changes = new QListWidget(this);
    m_changes->setObjectName(QStringLiteral("changes"));
    m_changes->setFont(QFont(QStringLiteral("monospace")));
    layout->addWidget(m_changes);
    // Draws every lamp off and the value line for 0; with no valid time the list stays empty, and
    // the header text that Show set for an empty port name is put back below.
    Show({ {}, {}, 0 });
    m_port->setText(QStringLiteral("Datenleitungen: noch nichts geschrieben"));
    resize(560, 420);
}

void DataLinesWindow::Show(const DataChange& change)
{
    for (int line = 0; line < 8; ++line)
        Light(*m_lamps[line], (change.value >> line) & 1);
    m_port->setText(QStringLiteral("Datenleitungen von %1").arg(change.port));
    m_value->setText(QStringLiteral("hex %1   dez %2   bin %3")
                         .arg(HexText(change.value))
                         .arg(change.value)
                         .arg(BinaryText(change.value)));
    // A change without a time only redraws the lamps and the value, adding nothing to the list.
    if (!change.when.isValid())
        return;
    m_changes->insertItem(0, ChangeLine(change));
    while (m_changes->count() > KEPT_CHANGES)
        delete m_changes->takeItem(m_changes->count() - 1);
}
