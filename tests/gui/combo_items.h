// The texts of a drop-down list's items, in order: what a user sees when it opens.
#pragma once

#include <QComboBox>
#include <QStringList>

inline QStringList Items(const QComboBox* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i)
        items << list->itemText(i);
    return items;
}
