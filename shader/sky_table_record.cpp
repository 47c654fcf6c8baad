// The shared sky tables of a scene.
#include "shader/sky_table_record.h"

#include <mutex>

namespace {

// Instances of one scene may be initialised and released on several of the
// host's threads at once; the lists of every scene change under this lock.
std::mutex& list_lock() {
    // Constructed on the first call, which the language makes safe even when several threads
    // arrive together.
    static std::mutex lock;
    return lock;
}

// Compares by value, not by bytes: for floating-point elements 0.0 matches -0.0, while a
// not-a-number differs even from itself, so inputs holding one never match a table.
template <class T, std::size_t N>
bool same_array(const T (&a)[N], const T (&b)[N]) {
    for (std::size_t i = 0; i < N; ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

bool same_air(const atmosphere_description& a, const atmosphere_description& b) {
    return a.earth_radius == b.earth_radius && a.atm_height == b.atm_height &&
           a.atm_radius == b.atm_radius && a.inv_atm_height == b.inv_atm_height &&
           a.inv_atm_radius == b.inv_atm_radius &&
           a.molecular_scale_height == b.molecular_scale_height &&
           a.aerosol_scale_height == b.aerosol_scale_height &&
           a.inv_molecular_scale_height == b.inv_molecular_scale_height &&
           a.inv_aerosol_scale_height == b.inv_aerosol_scale_height &&
           a.molecules_per_m3 == b.molecules_per_m3 && a.ior_air == b.ior_air;
}

// Leaves out precomputing and spectral: the first is set only while a table is being filled, and
// the second points into each instance's own state, so comparing it would stop instances from
// sharing.
bool same_atmosphere(const shader_atmosphere& a, const shader_atmosphere& b) {
    return same_air(a.air, b.air) && same_array(a.center, b.center) &&
           same_array(a.sundir, b.sundir) && same_array(a.moondir, b.moondir) &&
           a.directionality == b.directionality && a.multi == b.multi && a.num_scat == b.num_scat &&
           a.ray_steps == b.ray_steps && a.steps == b.steps && a.add_extra == b.add_extra &&
           a.add_zodiacal == b.add_zodiacal && same_array(a.ecliptic_normal, b.ecliptic_normal);
}

bool same_calibration(const calibrated_constants& a, const calibrated_constants& b) {
    return a.aerosol_tau550 == b.aerosol_tau550 && a.angstrom_alpha == b.angstrom_alpha &&
           a.aerosol_scale_height == b.aerosol_scale_height && a.aerosol_ssa == b.aerosol_ssa &&
           a.aerosol_g == b.aerosol_g && a.ozone_du == b.ozone_du &&
           a.molecular_profile == b.molecular_profile && a.ground_albedo == b.ground_albedo;
}

// The colour space counts because the table stores radiance already converted to RGB.
bool same_lights(const shader_light_settings& a, const shader_light_settings& b) {
    return a.turbidity == b.turbidity && a.add_moon == b.add_moon &&
           same_array(a.observer, b.observer) && a.moon_dist == b.moon_dist &&
           a.moon_fraction == b.moon_fraction && a.colour_space == b.colour_space;
}

sky_table_record* first_table(const skylight_params& block) {
    return static_cast<sky_table_record*>(block.skymap);
}

}  // namespace

// The calibration constants are compared only when both sides are calibrated; otherwise they have
// no say in the match.
bool same_sky_table_inputs(const sky_table_inputs& a, const sky_table_inputs& b) {
    return a.shape.theta_res == b.shape.theta_res && a.shape.phi_res == b.shape.phi_res &&
           same_atmosphere(a.atmosphere, b.atmosphere) && same_lights(a.lights, b.lights) &&
           same_array(a.observer, b.observer) && a.calibrated == b.calibrated &&
           (!a.calibrated || same_calibration(a.calibration, b.calibration));
}

// A hit adds a reference that the caller must give back through release_sky_table. After a null
// the lock is free again, so two instances may each build and publish an equal table.
sky_table_record* acquire_sky_table(skylight_params* block, const sky_table_inputs& inputs) {
    if (block == nullptr) return nullptr;
    const std::lock_guard<std::mutex> hold(list_lock());
    for (sky_table_record* t = first_table(*block); t != nullptr; t = t->next) {
        if (same_sky_table_inputs(t->inputs, inputs)) {
            ++t->references;
            return t;
        }
    }
    return nullptr;
}

// Leaves the reference count alone, so the record must arrive already counting its creator's
// reference. Without a block it is returned unlisted, and no other instance can find it.
sky_table_record* publish_sky_table(skylight_params* block, host_unique<sky_table_record> table) {
    if (!table || block == nullptr) return table.release();
    const std::lock_guard<std::mutex> hold(list_lock());
    // New records go in front: publishing A onto B, C gives A, B, C.
    table->next = first_table(*block);
    block->skymap = table.get();
    return table.release();
}

// The block must be the one the table was published to, or the freed record would stay linked in
// the other list.
void release_sky_table(skylight_params* block, sky_table_record* table) {
    if (table == nullptr) return;
    const std::lock_guard<std::mutex> hold(list_lock());
    // With two holders the first release takes 2 to 1 and stops here; the second reaches 0 and
    // goes on to free. Counting under the lock keeps acquire_sky_table from reviving a record that
    // has just reached 0.
    if (--table->references > 0) return;
    if (block != nullptr) {
        if (first_table(*block) == table) {
            block->skymap = table->next;
        } else {
            // Looks one record ahead, because the predecessor's link is the one to change.
            for (sky_table_record* t = first_table(*block); t != nullptr; t = t->next) {
                if (t->next == table) {
                    t->next = table->next;
                    break;
                }
            }
        }
    }
    // Freed only after unlinking, so no later search can walk into it.
    host_unique<sky_table_record>::adopt(table).reset();
}
