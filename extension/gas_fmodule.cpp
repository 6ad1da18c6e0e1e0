// Module frame of gas_f: the routine, interpolation and constants tables,
// one wrapper entry per routine, the set-up routines and init hooks, and
// the module initialisation.
#include "python_numpy.hpp"  // defines the NumPy API table of the module

#include <cstring>

#include "array_conversion.hpp"
#include "fortran_objects.hpp"
#include "module_error.hpp"
#include "routine_rows.hpp"
#include "setup_handoff.hpp"
#include "text_buffer.hpp"
#include "wrapper_engine.hpp"

// Created by the first initialisation and kept for the life of the
// process: a second initialisation of this shared object (loaded again
// under another path, or its init function called directly) shares the
// tables and the constants with the first, and shares this class too, so
// the errors of either module are caught by either module's class and
// releasing one module leaves the class in place.
PyObject* gas_f_error = nullptr;

namespace {

constexpr std::size_t doc_capacity = 1024;
constexpr const char* f2py_version = "2.3.1";

}  // namespace

// The runtime keeps a routine's wrapper in the record's func field, whose
// declared type is that of an allocation hook; it casts it back to the
// wrapper type before calling it.
using WrapperFunc = PyObject* (*)(PyObject*, PyObject*, PyObject*, void*);
static f2py_init_func as_record_func(WrapperFunc wrapper) {
    return reinterpret_cast<f2py_init_func>(reinterpret_cast<void (*)()>(wrapper));
}

// Per routine: its docstring and its wrapper, named as the module's
// conventions require. The routine object calls the wrapper with the
// kernel's address from the record; the wrapper calls the row's kernel.
static gas_f::wrap::Prepared prepared_rows[gas_f::rows::count];

#define GAS_F_ROUTINE_ENTRY(name, ...)                                                      \
    static char doc_f2py_rout_gas_f_##name[doc_capacity];                                  \
    static PyObject* f2py_rout_gas_f_##name(PyObject*, PyObject* args, PyObject* kwds, void*) { \
        return gas_f::wrap::call_routine(prepared_rows[gas_f::rows::index_##name], args, kwds); \
    }
GAS_F_ROUTINE_ROWS(GAS_F_ROUTINE_ENTRY)
#undef GAS_F_ROUTINE_ENTRY

namespace {

struct RoutineEntry {
    WrapperFunc wrapper;
    char* doc;
};

#define GAS_F_ROUTINE_ENTRY_OF(name, ...) {&f2py_rout_gas_f_##name, doc_f2py_rout_gas_f_##name},
const RoutineEntry routine_entries[] = {GAS_F_ROUTINE_ROWS(GAS_F_ROUTINE_ENTRY_OF)};
#undef GAS_F_ROUTINE_ENTRY_OF

}  // namespace

using gas_f::wrap::Placement;

// The record tables of the module and of its interpolation object, each
// ended by a record without name; filled from the rows at the first
// initialisation.
static FortranDataDef f2py_routine_defs[gas_f::rows::count_in(Placement::module) + 1];
static FortranDataDef f2py_interpolation_def[gas_f::rows::count_in(Placement::interpolation) + 1];

// The set-up hand-off of the interpolation object passes the address of
// one routine.
static_assert(gas_f::rows::count_in(Placement::interpolation) == 1,
              "the interpolation hand-off passes exactly one routine's address");

#define GAS_F_CONSTANT_RECORD(name, value) {const_cast<char*>(#name), 0, {{-1}}, NPY_DOUBLE, 1, nullptr, nullptr, nullptr},
static FortranDataDef f2py_constants_def[] = {GAS_F_CONSTANTS(GAS_F_CONSTANT_RECORD){}};
#undef GAS_F_CONSTANT_RECORD

namespace {

// ---------------------------------------------------------- set-up routines

template <std::size_t... I>
void store_constant_addresses(gas_f::double_address<I>... storage) {
    double* const addresses[] = {storage...};
    for (std::size_t k = 0; k < sizeof...(I); ++k) f2py_constants_def[k].data = reinterpret_cast<char*>(addresses[k]);
}
template <std::size_t... I>
constexpr gas_f::ConstantsSetup constants_setup(std::index_sequence<I...>) {
    return &store_constant_addresses<I...>;
}
constexpr gas_f::ConstantsSetup f2py_setup_constants =
    constants_setup(std::make_index_sequence<gas_f::constant_count>{});

void f2py_setup_interpolation(char* routine) { f2py_interpolation_def[0].data = routine; }

void f2py_init_constants() { f2pyinitconstants_(f2py_setup_constants); }
void f2py_init_interpolation() { f2pyinitinterpolation_(&f2py_setup_interpolation); }

// ------------------------------------------------------- variable assignment

// The runtime's attribute setter has faults for the scalar variables, so
// a value assigned to one of them is stored here and never reaches it:
// - it hands a deleted value (null) to its array conversion, which would
//   crash, so deleting a variable is refused;
// - its conversion releases the element type's descriptor once too often
//   when a value fails to convert;
// - a one-element value of rank 2 or more passes its shape check and then
//   copies no element at all.
// A value is converted as the runtime converts it (a new contiguous array
// of the variable's type, casting forced) and must have exactly one
// element, of any rank; that element is stored. Routine records and other
// names go to the runtime unchanged.
setattrfunc runtime_setattr = nullptr;

FortranDataDef* find_variable(PyObject* self, const char* name) {
    auto* object = reinterpret_cast<PyFortranObject*>(self);
    for (int k = 0; k < object->len; ++k) {
        if (object->defs[k].rank == 0 && std::strcmp(name, object->defs[k].name) == 0) return &object->defs[k];
    }
    return nullptr;
}

bool store_scalar(FortranDataDef& variable, PyObject* value) {
    // An array's shape is checked before its conversion, as the runtime
    // does, so that a value of the wrong size fails on its shape and is
    // never copied.
    if (PyArray_Check(value) && !gas_f::wrap::fit_scalar(reinterpret_cast<PyArrayObject*>(value))) return false;
    PyArrayObject* array = gas_f::wrap::as_contiguous_array(value, variable.type);
    if (array == nullptr) return false;
    const bool fits = gas_f::wrap::fit_scalar(array);
    if (fits) std::memmove(variable.data, PyArray_DATA(array), PyArray_ITEMSIZE(array));
    Py_DECREF(array);
    return fits;
}

int guarded_setattr(PyObject* self, char* name, PyObject* value) {
    FortranDataDef* variable = find_variable(self, name);
    if (variable == nullptr) return runtime_setattr(self, name, value);
    if (value == nullptr) {
        PyErr_Format(PyExc_AttributeError, "cannot delete fortran variable '%s'", name);
        return -1;
    }
    return store_scalar(*variable, value) ? 0 : -1;
}

// ------------------------------------------------------------- module texts

// A routine's record: its kernel's address in the data field, except on
// the interpolation object, whose set-up hand-off stores it there when the
// object is made.
FortranDataDef record_of(const gas_f::wrap::Row& row, const RoutineEntry& entry) {
    char* kernel = row.placement == Placement::module ? static_cast<char*>(row.kernel.address()) : nullptr;
    return {const_cast<char*>(row.name), -1, {{-1}}, 0, 0, kernel, as_record_func(entry.wrapper), entry.doc};
}

void fill_routine_tables() {
    if (f2py_routine_defs[0].name != nullptr) return;  // a second initialisation shares them
    FortranDataDef* next[] = {f2py_routine_defs, f2py_interpolation_def};  // indexed by placement
    static_assert(static_cast<int>(Placement::module) == 0 && static_cast<int>(Placement::interpolation) == 1);
    for (int k = 0; k < gas_f::rows::count; ++k) {
        const gas_f::wrap::Row& row = gas_f::rows::all[k];
        *next[static_cast<int>(row.placement)]++ = record_of(row, routine_entries[k]);
    }
}

char module_doc[8192];

bool prepare_texts() {
    for (int k = 0; k < gas_f::rows::count; ++k) {
        if (!gas_f::wrap::prepare_row(prepared_rows[k], gas_f::rows::all[k], routine_entries[k].doc, doc_capacity)) {
            return false;
        }
    }
    gas_f::TextBuffer doc(module_doc, sizeof module_doc);
    doc << "This module 'gas_f' is auto-generated with f2py (version:" << f2py_version << ").\nFunctions:\n";
    for (int k = 0; k < gas_f::rows::count; ++k) {
        if (gas_f::rows::all[k].placement != Placement::module) continue;
        gas_f::wrap::append_module_doc_line(doc, prepared_rows[k]);
        doc << "\n";
    }
    doc << "Fortran 90/95 modules:\n  constants --- ";
    for (int k = 0; f2py_constants_def[k].name != nullptr; ++k) doc << (k ? "," : "") << f2py_constants_def[k].name;
    doc << "  interpolation --- ";
    for (int k = 0; f2py_interpolation_def[k].name != nullptr; ++k) {
        doc << (k ? "," : "") << f2py_interpolation_def[k].name << "()";
    }
    doc << ".";
    if (!doc.ok()) {
        PyErr_SetString(PyExc_SystemError, "gas_f: module docstring does not fit its buffer");
        return false;
    }
    return true;
}

PyModuleDef moduledef = {
    PyModuleDef_HEAD_INIT, "gas_f", nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr,
};

PyObject* initialise(PyObject* module) {
    Py_SET_TYPE(&PyFortran_Type, &PyType_Type);
    if (runtime_setattr == nullptr) {
        runtime_setattr = PyFortran_Type.tp_setattr;
        PyFortran_Type.tp_setattr = &guarded_setattr;
    }

    // NumPy's standard import step; on failure it reports the cause on
    // standard error and raises ImportError.
    if (_import_array() < 0) {
        PyErr_Print();
        PyErr_SetString(PyExc_ImportError, "numpy._core.multiarray failed to import");
        return nullptr;
    }
    if (PyErr_Occurred()) {
        PyErr_SetString(PyExc_ImportError, "can't initialize module gas_f (failed to import numpy)");
        return nullptr;
    }
    fill_routine_tables();
    if (!prepare_texts()) return nullptr;

    PyObject* dict = PyModule_GetDict(module);
    if (!gas_f::store(dict, "__version__", PyUnicode_FromString(f2py_version))) return nullptr;
    if (!gas_f::store(dict, "__doc__", PyUnicode_FromString(module_doc))) return nullptr;
    if (!gas_f::store(dict, "__f2py_numpy_version__", PyUnicode_FromString(f2py_version))) return nullptr;

    if (gas_f_error == nullptr) {
        gas_f_error = PyErr_NewException("gas_f.error", nullptr, nullptr);
        if (gas_f_error == nullptr) return nullptr;
    }
    Py_INCREF(gas_f_error);
    if (!gas_f::store(dict, "_gas_f_error", gas_f_error)) return nullptr;

    for (FortranDataDef* record = f2py_routine_defs; record->name != nullptr; ++record) {
        if (!gas_f::store(dict, record->name, gas_f::new_routine_object(record))) return nullptr;
    }
    if (!gas_f::store(dict, "interpolation",
                      gas_f::new_table_object(f2py_interpolation_def, f2py_init_interpolation))) {
        return nullptr;
    }
    if (!gas_f::store(dict, "constants", gas_f::new_table_object(f2py_constants_def, f2py_init_constants))) {
        return nullptr;
    }
    if (PyType_Ready(&PyFortran_Type) < 0) return nullptr;
    return module;
}

}  // namespace

extern "C" GAS_F_EXPORT PyObject* PyInit_gas_f(void) {
    PyObject* module = PyModule_Create(&moduledef);
    if (module == nullptr) return nullptr;
    if (initialise(module) == nullptr) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
