// Checked constructors of Fortran objects (see fortran_objects.hpp).
#define NO_IMPORT_ARRAY
#include "fortran_objects.hpp"

namespace gas_f {

namespace {

// An empty Fortran object over `count` records, whose dictionary is made;
// the type's deallocation releases whatever was stored.
PyFortranObject* new_fortran_object(FortranDataDef* records, int count) {
    PyFortranObject* object = PyObject_New(PyFortranObject, &PyFortran_Type);
    if (object == nullptr) return nullptr;
    object->len = count;
    object->defs = records;
    object->dict = PyDict_New();
    if (object->dict == nullptr) {
        Py_DECREF(object);
        return nullptr;
    }
    return object;
}

// A writeable array of the record's rank and type over its storage.
PyObject* new_variable_array(FortranDataDef& record) {
    // PyArray_NewFromDescr takes the descriptor's reference, also when it fails.
    PyArray_Descr* descr = PyArray_DescrFromType(record.type);
    if (descr == nullptr) return nullptr;
    return PyArray_NewFromDescr(&PyArray_Type, descr, record.rank, record.dims.d, nullptr, record.data,
                                NPY_ARRAY_FARRAY, nullptr);
}

}  // namespace

bool store(PyObject* dict, const char* name, PyObject* value) {
    if (value == nullptr) return false;
    const int status = PyDict_SetItemString(dict, name, value);
    Py_DECREF(value);
    return status == 0;
}

PyObject* new_routine_object(FortranDataDef* record) {
    PyFortranObject* object = new_fortran_object(record, 1);
    if (object == nullptr) return nullptr;
    if (!store(object->dict, "__name__", PyUnicode_FromFormat("function %s", record->name))) {
        Py_DECREF(object);
        return nullptr;
    }
    return reinterpret_cast<PyObject*>(object);
}

PyObject* new_table_object(FortranDataDef* records, void (*init)()) {
    init();
    int count = 0;
    while (records[count].name != nullptr) ++count;
    PyFortranObject* object = new_fortran_object(records, count);
    if (object == nullptr) return nullptr;
    for (int k = 0; k < count; ++k) {
        FortranDataDef& record = records[k];
        PyObject* value = nullptr;
        if (record.rank == -1) {
            value = new_routine_object(&record);
        } else if (record.data != nullptr) {
            value = new_variable_array(record);
        } else {
            continue;  // an allocatable array, which these tables do not have
        }
        if (!store(object->dict, record.name, value)) {
            Py_DECREF(object);
            return nullptr;
        }
    }
    return reinterpret_cast<PyObject*>(object);
}

}  // namespace gas_f
