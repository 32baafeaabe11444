// zarvo-play --through [--panel] [--input ID] [--output ID] [--frames N] [--for SECONDS]
#pragma once

int runThrough(int argc, char **argv);
