// The contract machine's routes and the two read-only views of the software pipeline's progress.

#include "velk/api/routes_contract.h"

#include "common/clock.h"
#include "pipeline/orchestrator/orchestrate.h"
#include "pipeline/orchestrator/task_tracker.h"
#include "velk/api/request_model.h"
#include "velk/api/respond.h"
#include "velk/api/routes.h"
#include "velk/orchestrator/orchestrator.h"
#include "velk/vm/contract_vm.h"
#include "velk/vm/examples.h"

namespace velk::api {

using common::Json;

namespace {

// A request without initial_storage yields null for it, which storage_or_empty later turns into an
// empty object. The model checks the types of the fields; the range of gas_limit is checked in the
// handler.
const RequestModel& deploy_request() {
    static const RequestModel* m =
        &(new RequestModel())
             ->required("owner", FieldType::Text)
             .required("source", FieldType::Text)
             .field(FieldSpec{"initial_storage", FieldType::Object, Json(nullptr), true, {}})
             .optional("gas_limit", FieldType::Integer, vm::DEFAULT_GAS_LIMIT);
    return *m;
}

// Missing args stay null and are passed to the machine that way. There is no gas field, because a
// run is bounded by the limit stored when the contract was deployed.
const RequestModel& execute_request() {
    static const RequestModel* m = &(new RequestModel())
                                        ->required("contract_address", FieldType::Text)
                                        .required("caller", FieldType::Text)
                                        .field(FieldSpec{"args", FieldType::Object, Json(nullptr), true, {}});
    return *m;
}

Json storage_or_empty(const Json& v) { return v.is_object() ? v : Json::object(); }

}  // namespace

void bind_contract_routes(Api& api, std::shared_ptr<vm::ContractVM> machine) {
    // The machine learns the ledger and the chain store once the orchestrator exists; its stored
    // contracts come back then.
    api.on_start([machine](Api& a) {
        // Without an orchestrator the hook does nothing and the machine stays unconnected, so the
        // orchestrator has to be set before the start hooks run. The machine gets plain pointers
        // and no ownership: it must not use them once the orchestrator is gone.
        if (auto o = a.orchestrator()) {
            machine->set_ledger(o->ledger.get());
            machine->set_persistence(o->persistence.get());
        }
    });

    api.bind("GET", "/contract/examples", [](Request&) { return json_response(vm::list_examples()); });

    // The handlers hold the machine by shared pointer, so it lives at least as long as the routes
    // bound to it.
    api.bind("POST", "/contract/deploy-example/{name}", [machine](Request& r) {
        const std::string name = r.path_params.at("name");
        const vm::Example* e = vm::find_example(name);
        if (!e)
            throw HttpError(404, "Example not found: " + name + ". Available: " + vm::example_names_text());
        // Owner, source, storage and gas are fixed on the server side here; the caller chooses
        // nothing but the name, so the gas check of the deploy route is not needed.
        const std::string address = machine->deploy_source(
            "example_deployer", e->source, vm::example_storage(*e), machine->default_gas_limit());
        return json_response(Json{
            {"ok", true}, {"contract_address", address}, {"name", e->name}, {"description", e->description}});
    });

    api.bind("POST", "/contract/deploy", [machine](Request& r) {
        const Json body = deploy_request().parse_body(r);
        // Both ends are allowed: 1 and 1000000 pass, 0 and 1000001 are refused with 400.
        const int64_t gas = body["gas_limit"].get<int64_t>();
        // One request's run is bounded by its gas: the limit a caller may ask for is capped.
        if (gas < 1 || gas > MAX_REQUEST_GAS_LIMIT)
            throw HttpError(400, "gas_limit must be between 1 and " + std::to_string(MAX_REQUEST_GAS_LIMIT));
        // Source text that cannot be assembled arrives as invalid_argument, and its message goes
        // to the client with a 400, for example "Unknown opcode: FOO". Exceptions of other types
        // are not caught here.
        try {
            const std::string address =
                machine->deploy_source(body["owner"], body["source"].get<std::string>(),
                                       storage_or_empty(body["initial_storage"]), gas);
            return json_response(Json{{"ok", true}, {"contract_address", address}});
        } catch (const std::invalid_argument& e) {
            throw HttpError(400, e.what());
        }
    });

    api.bind("POST", "/contract/execute", [machine](Request& r) {
        const Json body = execute_request().parse_body(r);
        // A run that fails, even for an unknown address, is still a 200 reply; the outcome is in
        // the success and error fields of the result.
        return json_response(
            machine->execute(body["contract_address"], body["caller"], body["args"]).to_dict());
    });

    api.bind("GET", "/contract/{address}", [machine](Request& r) {
        const auto c = machine->get_contract(r.path_params.at("address"));
        if (!c) throw HttpError(404, "Contract not found");
        // The code itself is not sent, just its size and hash.
        return json_response(Json{{"address", c->address},
                                  {"owner", c->owner},
                                  {"code_size", c->code.size()},
                                  {"storage", c->storage},
                                  {"gas_limit", c->gas_limit},
                                  {"code_hash", c->code_hash()}});
    });

    api.bind("GET", "/contract/{address}/storage", [machine](Request& r) {
        const std::string address = r.path_params.at("address");
        const Json storage = machine->get_storage(address);
        // Empty storage is ambiguous: the contract may exist without data or not exist at all. The
        // second lookup is made in that case alone, to tell the two apart.
        if (storage.empty() && !machine->get_contract(address)) throw HttpError(404, "Contract not found");
        return json_response(Json{{"address", address}, {"storage", storage}});
    });

    api.bind("GET", "/vm/stats", [machine](Request&) { return json_response(machine->stats()); });

    api.bind("GET", "/project/dashboard", [](Request&) {
        // A failure to read the pipeline's files becomes a normal reply with error and timestamp,
        // so a polling client gets JSON either way.
        try {
            return json_response(pipeline::orchestrator::get_dashboard());
        } catch (const std::exception& e) {
            return json_response(Json{{"error", e.what()}, {"timestamp", common::now()}});
        }
    });

    api.bind("GET", "/project/status", [](Request&) {
        try {
            const Json state = pipeline::orchestrator::load_state();
            // The defaults apply when a key is missing, not when its value is null: a state with
            // pipeline set to null is reported as null, and one without the key as "idle".
            return json_response(
                Json{{"pipeline", state.contains("pipeline") ? state["pipeline"] : Json("idle")},
                     {"current_task", state.contains("current_task") ? state["current_task"] : Json()},
                     {"progress", pipeline::orchestrator::get_progress()}});
        } catch (const std::exception& e) {
            // This error form has no timestamp, unlike the dashboard's.
            return json_response(Json{{"error", e.what()}});
        }
    });
}

}  // namespace velk::api
