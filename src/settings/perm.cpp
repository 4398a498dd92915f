/*
 * Stores a control's bounds as the integers Left and Top, plus Width and Height when withSize is
 * set. They go inside a sub-level named after the control, through the store's own Descend, Ascend
 * and integer calls.
 */
#include "settings/perm.h"

void TPerm::WritePosition(const std::string& controlName, const TBounds& bounds, bool withSize) {
    Descend(controlName);
    WriteInteger("Left", bounds.Left);
    WriteInteger("Top", bounds.Top);
    if (withSize) {
        WriteInteger("Width", bounds.Width);
        WriteInteger("Height", bounds.Height);
    }
    Ascend();
}

void TPerm::ReadPosition(const std::string& controlName, TBounds& bounds, bool withSize) {
    Descend(controlName);
    // The bounds passed in serve as defaults, so a missing value leaves its field unchanged.
    bounds.Left = ReadInteger("Left", bounds.Left);
    bounds.Top = ReadInteger("Top", bounds.Top);
    if (withSize) {
        bounds.Width = ReadInteger("Width", bounds.Width);
        bounds.Height = ReadInteger("Height", bounds.Height);
    }
    Ascend();
}
