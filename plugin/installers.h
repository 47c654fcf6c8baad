// The module's installers: one for the module itself, one per shader type
// and one for the moon geometry. Each is a single process-wide object,
// created on first use with thread-safe one-time initialisation.
#pragma once

#include <qor/qor.h>

#include <cstddef>

#include "records/parameter_tables.h"
#include "records/skylight_params.h"

class skylight_installer final : public qorInstaller {
public:
    std::size_t instance_size() const override;                   // 600
    void* construct(void* context, void* memory) const override;  // module defaults
    int build(qorScene* scene, void* params) const override;
    const qor_parameter_record* parameter_info() const override;
    std::size_t parameter_offset() const override;  // 0
};

class skylight_shader_installer final : public qorInstaller {
public:
    std::size_t instance_size() const override;  // 776
    void* construct(void* context, void* memory) const override;
    const qor_parameter_record* parameter_info() const override;
};

class qor_minnaert_installer final : public qorInstaller {
public:
    std::size_t instance_size() const override;  // 56
    void* construct(void* context, void* memory) const override;
    const qor_parameter_record* parameter_info() const override;
};

class qor_hapke_installer final : public qorInstaller {
public:
    std::size_t instance_size() const override;  // 80
    void* construct(void* context, void* memory) const override;
    const qor_parameter_record* parameter_info() const override;
};

class moongeo_installer final : public qorInstaller {
public:
    std::size_t instance_size() const override;  // 208
    void* construct(void* context, void* memory) const override;
};

// The process-wide installers, created on first call.
const skylight_installer& the_skylight_installer();
const skylight_shader_installer& the_skylight_shader_installer();
const qor_minnaert_installer& the_minnaert_installer();
const qor_hapke_installer& the_hapke_installer();
moongeo_installer& the_moongeo_installer();

// Registers "minnaert", "hapke" and "moongeo" with the scene, in that order.
void register_moon_types(qorScene* scene);
