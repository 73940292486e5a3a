#!/usr/bin/env python3
"""Validates an in-toto statement of SLSA provenance v1 against the in-toto
project's own definitions of both, as its Python bindings give them
(tools/attestation-requirements.txt): the statement must satisfy their
validator, and the predicate parse as their Provenance message, which
refuses a field that the format does not have.

usage: attestation_schema.py STATEMENT
"""

import json
import sys

from google.protobuf import json_format
from in_toto_attestation.predicates.provenance.v1 import provenance_pb2
from in_toto_attestation.v1 import statement_pb2
from in_toto_attestation.v1.statement import Statement

from provenance import PREDICATE_TYPE


def problems(document):
    try:
        statement = json_format.ParseDict(document, statement_pb2.Statement())
        Statement.copy_from_pb(statement).validate()
        if statement.predicate_type != PREDICATE_TYPE:
            return [f"its predicate is {statement.predicate_type}, not {PREDICATE_TYPE}"]
        provenance = json_format.ParseDict(document["predicate"], provenance_pb2.Provenance())
    except (json_format.ParseError, ValueError) as error:
        return [str(error)]
    # What the SLSA provenance v1 format requires besides its fields' types.
    required = {"buildDefinition.buildType": provenance.build_definition.build_type,
                "buildDefinition.externalParameters": provenance.build_definition.HasField("external_parameters"),
                "runDetails.builder.id": provenance.run_details.builder.id}
    return [f"its predicate lacks {name}" for name, present in required.items() if not present]


if __name__ == "__main__":
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    found = problems(json.loads(open(sys.argv[1], encoding="utf-8").read()))
    for problem in found:
        print(f"{sys.argv[1]}: {problem}")
    sys.exit(1 if found else 0)
