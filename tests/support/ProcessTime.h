// The processor time this process has used so far, all threads, user and system, in seconds.
#pragma once

double ProcessorSeconds();
