// The ranges the moon shaders keep their parameters in at init, so that a
// host's values give a finite, non-negative moon: one warning names what
// changed; values inside their ranges stay exactly as they are.
#pragma once

class hapke;
class minnaert;

// g (the compaction h) 0 to 1e6, f 0 to 100, albedo 0 to 100 per channel,
// and the module's intensity factor as the sky keeps it.
void keep_hapke_parameters_in_range(hapke& shader);
// k 0 to 10, albedo 0 to 100 per channel.
void keep_minnaert_parameters_in_range(minnaert& shader);
