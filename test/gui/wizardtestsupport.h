#pragma once

#include <QApplication>
#include <QFileDialog>
#include <QStringList>
#include <QTimer>
#include <QTreeWidgetItem>

#include <functional>

namespace TDC::Test {

// Answers the next modal dialog of type T from a timer, so also inside its event loop.
template<typename T>
void whenModal(const std::function<void(T *)> &answer)
{
    auto *timer = new QTimer(qApp);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        if (auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            answer(dialog);
        }
    });
    timer->start();
}

// Chooses a folder in a folder dialog as a user does: opens it and accepts. (Selecting it in
// its parent's listing instead depends on whether the dialog has listed the parent yet.)
inline void chooseFolder(QFileDialog *dialog, const QString &folder)
{
    dialog->setDirectory(folder);
    static_cast<QDialog *>(dialog)->accept();
}

// The column-0 texts of parent's children, in the tree's order.
inline QStringList childNames(const QTreeWidgetItem *parent)
{
    QStringList names;
    for (int i = 0; i < parent->childCount(); ++i) {
        names << parent->child(i)->text(0);
    }
    return names;
}

} // namespace TDC::Test
