// The settings dialogs of the converters, made known to the engine by converter id.
#pragma once

void RegisterConverterDialogs();
