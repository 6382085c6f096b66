// Ids of the program's own resources, shared by the .rc script and the code.
#pragma once

#define IDI_DROVANE 1
